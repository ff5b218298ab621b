/*
 * Gives the simulator its file and path operations on POSIX by forwarding to the platform helpers.
 * The helpers report through status objects; the functions here turn a failed status into an
 * exception, which the tool prints and the library maps to a status.
 */
#include "sim/SimSystem.h"

#include <dlfcn.h>

#include <stdexcept>

#include "platform/AnsiText.h"
#include "platform/FileSystem.h"
#include "platform/ProgramDir.h"

namespace {

// The state and the journal are as open as the umask allows, like the program's own files: the
// group may write them too where the state is shared with a group.
constexpr mode_t NewFileMode = 0666;

std::runtime_error FileError(const std::string& what, const std::string& path,
                             const TFileStatus& status) {
  return std::runtime_error(what + " " + path + ": " + status.Message());
}

}  // namespace

namespace SimSystem {

std::string GbkToUtf8(const std::string& text) {
  return AnsiToUtf8(text);
}

// The address has to lie inside the library whose directory is wanted. The final slash is kept, so
// "/opt/x/libV9rf.so" gives "/opt/x/"; an empty result means the directory is unknown.
std::string LibraryDirectory(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  const std::string library = info.dli_fname;
  const std::size_t slash = library.rfind('/');
  return slash == std::string::npos ? "" : library.substr(0, slash + 1);
}

std::string PlaceDirectory(const std::string& directory, const std::string& place) {
  // The leading colons reach the platform's function; without them this one would call itself
  // without end.
  return ::PlaceDirectory(directory, place);
}

std::string NativePath(const std::string& path) {
  return path;
}

std::optional<std::string> ReadFile(const std::string& path) {
  const auto file = ReadWholeFile(path);
  if (!file) {
    // Only a missing file gives no value. Any other failure throws, so an unreadable state is not
    // mistaken for one that was never written.
    if (file.Status.NotFound()) {
      return std::nullopt;
    }
    throw FileError("cannot read", path, file.Status);
  }
  return file.Value;
}

void ReplaceFile(const std::string& path, const std::string& bytes) {
  const TFileStatus saved = ::ReplaceFile(path, bytes, NewFileMode);
  if (!saved) {
    throw FileError("cannot write", path, saved);
  }
}

void AppendFile(const std::string& path, const std::string& bytes) {
  const TFileStatus appended = AppendToFile(path, bytes, TAppendTarget::AnyFile, NewFileMode);
  if (!appended) {
    throw FileError("cannot append to", path, appended);
  }
}

bool FileExists(const std::string& path) {
  return ::FileExists(path);
}

}  // namespace SimSystem
