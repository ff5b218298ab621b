/*
 * Gives the simulator its file and path operations on Windows. Paths and texts travel as UTF-8
 * strings and become UTF-16 just for the system calls, through Wide and Narrow. A handle is owned
 * by THandle, so it is closed on the error paths too, and failures are thrown with the Windows
 * error number.
 */
#include "sim/SimSystem.h"

#include <windows.h>
// windows.h names one of its own functions so; the simulator's is meant below.
#undef ReplaceFile

#include <stdexcept>
#include <string>

namespace {

constexpr UINT GbkCodePage = 936;

std::wstring Wide(const std::string& text, UINT codePage) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) {
    return {};
  }
  // The first call only measures; the second fills a string of exactly that size.
  const int size =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) {
    return {};
  }
  // The last two arguments must be null when the target is UTF-8.
  const int size = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// Paths inside the simulator are UTF-8; Windows takes them as UTF-16.
std::wstring WidePath(const std::string& path) {
  return Wide(path, CP_UTF8);
}

// Reads the thread's last error, so it has to be called before another system call can change it.
std::runtime_error FileError(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": Windows error " +
                            std::to_string(GetLastError()));
}

// Owns one file handle and closes it at the end of the scope. Copying is deleted because two
// owners would close the same handle twice.
class THandle {
 public:
  explicit THandle(HANDLE handle) : Handle_(handle) {}
  ~THandle() {
    if (Valid()) {
      CloseHandle(Handle_);
    }
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  bool Valid() const { return Handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return Handle_; }

 private:
  HANDLE Handle_;
};

// WriteFile may accept fewer bytes than offered, so the loop goes on from where it stopped. Empty
// input succeeds without a call.
bool WriteAll(HANDLE file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

namespace SimSystem {

std::string GbkToUtf8(const std::string& text) {
  // Windows converts only to and from UTF-16, hence the two steps.
  return Narrow(Wide(text, GbkCodePage), CP_UTF8);
}

std::string LibraryDirectory(const void* address) {
  HMODULE module = nullptr;
  // The flags make the call take the pointer as an address inside the module, not as a name, and
  // leave the reference count alone, so nothing has to be freed.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return "";
  }
  wchar_t name[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(module, name, MAX_PATH * 4);
  // A length equal to the buffer size means the path was cut off; a truncated path would name a
  // wrong directory.
  if (length == 0 || length >= MAX_PATH * 4) {
    return "";
  }
  const std::string path = Narrow(std::wstring(name, length), CP_UTF8);
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string PlaceDirectory(const std::string& directory, const std::string& place) {
  if (place.empty()) {
    return directory;
  }
  // With directory "C:\x\" and place "../data" the result is "C:\x\..\data\". A closing backslash
  // is ensured because callers append a file name directly.
  std::string joined = directory + place;
  for (char& c : joined) {
    c = c == '/' ? '\\' : c;
  }
  return joined.back() == '\\' ? joined : joined + "\\";
}

std::string NativePath(const std::string& path) {
  // Wine shows the Unix root as drive Z: by default, so "/tmp/enc.state" becomes
  // "Z:/tmp/enc.state" and names the same file for Linux processes.
  return !path.empty() && path.front() == '/' ? "Z:" + path : path;
}

std::optional<std::string> ReadFile(const std::string& path) {
  const THandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    // A missing file or directory means no state yet and gives no value; other errors throw.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::nullopt;
    }
    throw FileError("cannot read", path);
  }
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

void ReplaceFile(const std::string& path, const std::string& bytes) {
  // The new content is written beside the target and then moved over it, so a reader finds the old
  // file or the new one, not a half-written one. The process number keeps the temporary files of
  // two processes apart.
  const std::string temporary = path + ".tmp" + std::to_string(GetCurrentProcessId());
  {
    // The file is opened without sharing, so the enclosing block must close it before the move
    // below can succeed.
    const THandle file(CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || !WriteAll(file.Get(), bytes) || !FlushFileBuffers(file.Get())) {
      throw FileError("cannot write", temporary);
    }
  }
  if (!MoveFileExW(WidePath(temporary).c_str(), WidePath(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(WidePath(temporary).c_str());
    throw FileError("cannot write", path);
  }
}

void AppendFile(const std::string& path, const std::string& bytes) {
  // With append access alone, each write lands at the current end of the file, even if another
  // process has extended it meanwhile.
  const THandle file(CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid() || !WriteAll(file.Get(), bytes)) {
    throw FileError("cannot append to", path);
  }
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace SimSystem
