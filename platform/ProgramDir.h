#pragma once

#include <string>

// The directory of the running executable (from /proc/self/exe; on Windows GetModuleFileNameW, as
// UTF-8 with "/" in place of backslashes), with a trailing "/".
std::string ProgramDirectory();

// A directory named relative to `programDir` ("" for the program directory itself,
// "../../var/lib/doorlock/" for one outside the program's folder), or an absolute one as it is.
// The ".." steps are resolved in the text: the program directory holds no symbolic links, so the
// text names the directory the system would reach. Ends in "/".
std::string PlaceDirectory(const std::string& programDir, const std::string& place);

// Files this process creates from now on are its group's to read and write and nobody else's
// (umask 0007), so that the members of a group sharing the program's directories can each replace
// and append to what the other wrote, while guest names and the password hash stay private.
// Nothing on Windows, where the data folder's access list decides.
void ShareNewFilesWithGroup();

// Raises the open-files soft limit to the hard limit, so that many idle clients cannot exhaust
// the process's descriptors. Returns the new soft limit; 0 on Windows, which has no such limit.
unsigned long RaiseOpenFileLimit();
