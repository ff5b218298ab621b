#pragma once

#include <string_view>

// Writes all of `bytes` to the descriptor, retrying short and interrupted writes. False on the
// first real failure (a full disk, a closed descriptor); the caller decides what to undo.
bool WriteAll(int fd, std::string_view bytes);
