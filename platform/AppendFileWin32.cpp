#include <windows.h>

#include <cerrno>

#include "platform/AppendFile.h"
#include "platform/Win32Text.h"

namespace {

// A file removed while this process holds it open stays at its path, marked for deletion, until
// the last handle goes; what is appended to it then would go with it.
bool DeletePending(HANDLE file) {
  FILE_STANDARD_INFO info{};
  return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) &&
         info.DeletePending;
}

std::int64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

}  // namespace

TAppendFile::~TAppendFile() {
  Close();
}

// The path is looked at through IdentifyFile (volume serial number and file index): a file
// renamed away, removed or replaced is another file, or none, and the path is opened anew.
TFileStatus TAppendFile::Append(const std::string& path, std::string_view bytes,
                                mode_t newFileMode) {
  const TFileResult<TFileIdentity> now = IdentifyFile(path);
  if (Handle_ == nullptr || path != Path_ || !now || now.Value != Identity_ ||
      DeletePending(static_cast<HANDLE>(Handle_))) {
    if (const TFileStatus opened = Reopen(path, newFileMode); !opened) {
      return opened;
    }
  } else {
    Size_ = SizeOf(static_cast<HANDLE>(Handle_));
  }
  const HANDLE file = static_cast<HANDLE>(Handle_);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const DWORD chunk = rest.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest.size());
    DWORD written = 0;
    // At the end of the file as it is at this write, whoever else appends.
    OVERLAPPED atEnd{};
    atEnd.Offset = MAXDWORD;
    atEnd.OffsetHigh = MAXDWORD;
    if (!WriteFile(file, rest.data(), chunk, &written, &atEnd) || written == 0) {
      const TFileStatus failed(GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO);
      // Half an entry is worse than none: the next reader would take it for a whole one.
      LARGE_INTEGER before{};
      before.QuadPart = Size_;
      SetFilePointerEx(file, before, nullptr, FILE_BEGIN);
      SetEndOfFile(file);
      return failed;
    }
    rest.remove_prefix(written);
  }
  Size_ += static_cast<std::int64_t>(bytes.size());
  return TFileStatus();
}

TFileResult<std::uint64_t> TAppendFile::SizeAt(const std::string& path) {
  return FileSize(path);
}

// Never follows a link (a reparse point is opened as itself, and refused), and anything but a
// file on a disk is refused: a folder, a device ("NUL", "COM1").
TFileStatus TAppendFile::Reopen(const std::string& path, mode_t) {
  Close();
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return TFileStatus(missing ? ENOENT : (error == ERROR_ACCESS_DENIED ? EACCES : EIO));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular =
      GetFileInformationByHandle(file, &info) && GetFileType(file) == FILE_TYPE_DISK &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!regular) {
    CloseHandle(file);
    return TFileStatus(EINVAL);
  }
  Handle_ = file;
  Path_ = path;
  Identity_ = {info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  Size_ = SizeOf(file);
  return TFileStatus();
}

void TAppendFile::Close() {
  if (Handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(Handle_));
    Handle_ = nullptr;
  }
  Path_.clear();
  Size_ = -1;
}
