#pragma once

// Marks `descriptor` close-on-exec, for descriptors a library opened without it (Asio's sockets),
// so that no program this one starts holds them. False when the descriptor is not open.
bool SetCloseOnExec(int descriptor);
