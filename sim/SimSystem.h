#pragma once

#include <optional>
#include <string>

// What the simulator takes from its operating system. sim/posix/ implements it for libV9rf.so and
// v9rf-sim, sim/windows/ for V9rf.dll; the rest of the simulator is the same source for both.
namespace SimSystem {

// GBK bytes (code page 936) as UTF-8.
std::string GbkToUtf8(const std::string& text);
// The directory of the loaded library that holds `address`, ending in its separator; "" when
// unknown.
std::string LibraryDirectory(const void* address);
// `place` (relative, or empty for the directory itself) taken from `directory`.
std::string PlaceDirectory(const std::string& directory, const std::string& place);
// A path as the file functions below take it: under Wine a Linux path (from the environment)
// is reached through drive Z:.
std::string NativePath(const std::string& path);

// The whole file; nullopt when it does not exist. Throws std::runtime_error on other failures.
std::optional<std::string> ReadFile(const std::string& path);
// Replaces the file durably (a temporary file beside it, flushed, renamed over it).
void ReplaceFile(const std::string& path, const std::string& bytes);
// Appends to the file, creating it when missing.
void AppendFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace SimSystem
