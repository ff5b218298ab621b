#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/FileSystem.h"

// Appends to files by path, as AppendToFile(..., RegularFileOnly, ...) does, but keeps the last
// file open between appends. Before each append the path is looked at again (one lstat, no
// following of links): when it no longer leads to the open file (removed, renamed, replaced, or
// another path asked for), the open file is closed and the path opened anew, so bytes never go
// to a file that is no longer the one at its path. Not thread-safe; the owner serializes calls.
class TAppendFile {
 public:
  TAppendFile() = default;
  ~TAppendFile();
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  // Appends `bytes` whole or not at all (a failed write is cut back); only to a regular file,
  // created with `newFileMode` (less the umask) when missing.
  TFileStatus Append(const std::string& path, std::string_view bytes, mode_t newFileMode);
  // The size of the file at `path` as the last look at it found it; -1 when unknown.
  std::int64_t SizeBefore() const { return Size_; }
  // The size of the file at `path` now, following nothing: the daily limit's check.
  static TFileResult<std::uint64_t> SizeAt(const std::string& path);

 private:
  TFileStatus Reopen(const std::string& path, mode_t newFileMode);
  void Close();

#ifdef _WIN32
  void* Handle_ = nullptr;  // the open file's HANDLE
#else
  int Fd_ = -1;
#endif
  std::string Path_;
  TFileIdentity Identity_;
  std::int64_t Size_ = -1;
};
