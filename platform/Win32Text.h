#pragma once

// Text at the edge of the Windows calls: the wide paths they take and the messages they give.

#include <windows.h>

#include <string>

// A UTF-8 path, "/" or "\" between the parts, as the wide calls take it.
std::wstring WidePath(const std::string& utf8);

// The system's text for an error, as strerror gives it on Linux: one line, no trailing break.
std::string SystemMessage(DWORD error);
