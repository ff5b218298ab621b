#include <windows.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Win32Text.h"

// Windows has no modes, owners or groups on files: who may read and write a file is its folder's
// access list, which a new file inherits. The `mode` arguments are therefore not used, and the
// checks on an existing file are the read-only attribute and the system's own refusal.

namespace {

constexpr int TemporaryNameTries = 16;

// The error numbers the callers know, for the system's errors.
int ErrorNumber(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return EIO;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

TFileStatus LastError() {
  return TFileStatus(ErrorNumber(GetLastError()));
}

// Closes a handle on every way out.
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

  HANDLE Get() const { return Handle_; }
  bool Valid() const { return Handle_ != INVALID_HANDLE_VALUE; }
  TFileStatus Close() {
    const HANDLE handle = Handle_;
    Handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? TFileStatus() : LastError();
  }

 private:
  HANDLE Handle_;
};

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(WidePath(path).c_str(), access, ShareAll, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Writes all of `bytes`; at the end of the file as it is at each write when `append` (an offset of
// all ones), so that two writers' entries never overwrite each other.
TFileStatus WriteAll(HANDLE file, std::string_view bytes, bool append = false) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    OVERLAPPED atEnd{};
    atEnd.Offset = MAXDWORD;
    atEnd.OffsetHigh = MAXDWORD;
    if (!WriteFile(file, bytes.data(), chunk, &written, append ? &atEnd : nullptr) ||
        written == 0) {
      return LastError();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

std::string ParentDirectory(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return ".";
  }
  return path.substr(0, slash + 1);
}

// The attributes at the path, INVALID_FILE_ATTRIBUTES (and the error) when there is nothing.
DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str());
}

// A file already at the path must be one that may be written over; no file there is no fault.
TFileStatus CheckExisting(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const TFileStatus missing = LastError();
    return missing.NotFound() ? TFileStatus() : missing;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return TFileStatus(EACCES);
  }
  return {};
}

// Whether a file can be added to the folder: one is made and removed again, since only that asks
// the folder's access list the question the replace will.
TFileStatus CheckDirectory(const std::string& path) {
  const std::string probe =
      ParentDirectory(path) + ".doorlock-check-" + std::to_string(GetCurrentProcessId()) + ".tmp";
  THandle file(Open(probe, GENERIC_WRITE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE));
  if (!file.Valid()) {
    return LastError();
  }
  return file.Close();
}

HANDLE CreateTemporary(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
    name = target + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) +
           ".tmp";
    const HANDLE file = Open(name, GENERIC_WRITE, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      return file;
    }
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

TFileResult<std::string> ReadWholeFile(const std::string& path) {
  TFileResult<std::string> result;
  THandle file(Open(path, GENERIC_READ, OPEN_EXISTING));
  if (!file.Valid()) {
    result.Status = LastError();
    return result;
  }
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
      result.Status = LastError();
      result.Value.clear();
      return result;
    }
    if (got == 0) {
      return result;
    }
    result.Value.append(buffer, got);
  }
}

bool FileExists(const std::string& path) {
  return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

// The volume's serial number and the file's index: what tells one file from another on Windows.
TFileResult<TFileIdentity> IdentifyFile(const std::string& path) {
  TFileResult<TFileIdentity> result;
  THandle file(Open(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)) {
    result.Status = LastError();
    return result;
  }
  result.Value = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return result;
}

TFileResult<std::uint64_t> FileSize(const std::string& path) {
  TFileResult<std::uint64_t> result;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    result.Status = LastError();
    return result;
  }
  result.Value = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return result;
}

// Links in the program's folders are not a thing Windows installations use; a path is itself.
std::string FollowLink(const std::string& path) {
  return path;
}

TFileStatus CreateExclusive(const std::string& path, mode_t) {
  THandle file(Open(path, GENERIC_WRITE, CREATE_NEW));
  if (!file.Valid()) {
    return LastError();
  }
  return file.Close();
}

TFileStatus RemoveFile(const std::string& path) {
  return DeleteFileW(WidePath(path).c_str()) ? TFileStatus() : LastError();
}

// The file inherited its folder's access list when it was made: nothing to give it.
TFileStatus TakeFolderGroupAndMode(const std::string& path) {
  return FileExists(path) ? TFileStatus() : LastError();
}

// A regular file only: a directory, a device name ("NUL", "COM1") or a reparse point (a link) is
// refused.
TFileStatus AppendToFile(const std::string& path, std::string_view bytes, TAppendTarget target,
                         mode_t) {
  const DWORD flags = target == TAppendTarget::RegularFileOnly ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  THandle file(Open(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS, flags));
  if (!file.Valid()) {
    return LastError();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file.Get(), &info) != 0;
  const bool regular =
      known && GetFileType(file.Get()) == FILE_TYPE_DISK &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (target == TAppendTarget::RegularFileOnly && !regular) {
    return TFileStatus(known ? EINVAL : ErrorNumber(GetLastError()));
  }
  LARGE_INTEGER before{};
  const bool sized = regular && GetFileSizeEx(file.Get(), &before);
  if (const TFileStatus written = WriteAll(file.Get(), bytes, true); !written) {
    if (sized) {
      // Best effort: the write's own error is what the caller hears either way.
      SetFilePointerEx(file.Get(), before, nullptr, FILE_BEGIN);
      SetEndOfFile(file.Get());
    }
    return written;
  }
  return file.Close();
}

TFileStatus CheckReplaceable(const std::string& path) {
  if (const TFileStatus checked = CheckExisting(path); !checked) {
    return checked;
  }
  return CheckDirectory(path);
}

// The temporary file is written, flushed to the disk and moved over the path with write-through,
// so the rename itself is on the disk when the call returns.
TFileStatus ReplaceFile(const std::string& path, std::string_view bytes, mode_t) {
  if (const TFileStatus checked = CheckExisting(path); !checked) {
    return checked;
  }
  std::string temporary;
  THandle file(CreateTemporary(path, temporary));
  if (!file.Valid()) {
    return LastError();
  }
  TFileStatus status = WriteAll(file.Get(), bytes);
  if (status && !FlushFileBuffers(file.Get())) {
    status = LastError();
  }
  if (const TFileStatus closed = file.Close(); status && !closed) {
    status = closed;
  }
  if (status && !MoveFileExW(WidePath(temporary).c_str(), WidePath(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    status = LastError();
  }
  if (!status) {
    DeleteFileW(WidePath(temporary).c_str());
  }
  return status;
}
