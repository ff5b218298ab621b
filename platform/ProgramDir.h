#pragma once

#include <string>

// The directory of the running executable (from /proc/self/exe), with a trailing "/".
std::string ProgramDirectory();

// Raises the open-files soft limit to the hard limit, so that many idle clients cannot exhaust
// the process's descriptors. Returns the new soft limit.
unsigned long RaiseOpenFileLimit();
