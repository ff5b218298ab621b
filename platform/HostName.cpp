#include "platform/HostName.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <climits>

#ifdef _WIN32

// The computer's DNS host name, as gethostname gives it on Linux; ANSI text, which a host name
// (letters, digits, hyphens) always is.
std::string HostName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || name[0] == '\0') {
    return "localhost";
  }
  return name;
}

#else

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return "localhost";
  }
  return name;
}

#endif
