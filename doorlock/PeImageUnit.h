#pragma once

#include <string>

// What the header of a Windows program or DLL says about it, read without loading it.
class TPeImage {
 public:
  // 32 for an x86 DLL, 64 for an x86-64 one; 0 when `path` is no such DLL, with `reason` saying
  // why (missing, no PE file, not a DLL, another processor).
  static int DllBits(const std::string& path, std::string& reason);
};
