#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// windows.h names ReplaceFileA or ReplaceFileW so; this header's ReplaceFile is its own function,
// one name in every file whether or not that file includes windows.h first.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

// Every call the program makes to the operating system for files goes through here: read a whole
// file, replace one atomically, append to one, create one exclusively, tell one file from another.
// Nothing here knows what the files hold.

// What a file operation came to: done, or the error number (errno) that stopped it.
class [[nodiscard]] TFileStatus {
 public:
  TFileStatus() = default;  // done
  explicit TFileStatus(int error) : Error_(error) {}

  explicit operator bool() const { return Error_ == 0; }
  int Error() const { return Error_; }
  bool NotFound() const;
  bool AlreadyExists() const;
  // The system's text for the error, e.g. "No such file or directory".
  std::string Message() const;

 private:
  int Error_ = 0;
};

// A value taken from the file system, or the status that says why there is none.
template <typename T>
struct TFileResult {
  TFileStatus Status;
  T Value{};

  explicit operator bool() const { return static_cast<bool>(Status); }
};

// Which file a path leads to now: a file removed and another put in its place differ.
struct TFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;

  bool operator==(const TFileIdentity&) const = default;
};

// The whole content of the file (following a symbolic link).
TFileResult<std::string> ReadWholeFile(const std::string& path);

// Whether anything is found at the path (following a symbolic link).
bool FileExists(const std::string& path);

TFileResult<TFileIdentity> IdentifyFile(const std::string& path);
TFileResult<std::uint64_t> FileSize(const std::string& path);

// Where a symbolic link at `path` leads, as a canonical path; `path` itself when it is no link or
// its target cannot be resolved. For callers that update a linked file in place of the link.
std::string FollowLink(const std::string& path);

// Creates an empty file with `mode` (less the umask); an existing file or link at the path is
// never opened (AlreadyExists).
TFileStatus CreateExclusive(const std::string& path, mode_t mode);

TFileStatus RemoveFile(const std::string& path);

// Gives a file the group of the folder it is in and, where that folder is group-writable, read and
// write for the group (never for others): a file made by an administrator in a shared place is
// then one the place's group can use.
TFileStatus TakeFolderGroupAndMode(const std::string& path);

// What AppendToFile accepts at the path.
enum class TAppendTarget {
  AnyFile,          // a symbolic link is followed; a FIFO is written like a file
  RegularFileOnly,  // a link in the last component, a FIFO, a device or a directory is refused,
                    // and never waited on: opened without following links and without blocking
};

// Appends `bytes` at the end of the file, creating it with `newFileMode` (less the umask) when it
// is missing. All or nothing: when the disk fills part-way, the part written is cut off again, so a
// file of whole lines stays one.
TFileStatus AppendToFile(const std::string& path, std::string_view bytes, TAppendTarget target,
                         mode_t newFileMode);

// Replaces the file at `path` with `bytes` so that a reader, a crash or a full disk finds the old
// content or the new one, never a mix: a temporary file beside it is written and synced, renamed
// over the path, and the directory synced. A missing file is created with `newFileMode` (less the
// umask).
//
// An existing file keeps its owner, group and mode. Where the writer cannot keep them, the file is
// left as it is and the replace fails (EPERM), never changing them; the one exception is a shared
// file: a writer that is not root may replace a file owned by another user when the file is group
// writable and its group is one of the writer's own groups, so that the file stays writable for its
// former owner through the group; the writer then becomes the owner.
//
// A file that the writer may not write fails with EACCES (or the system's error): a file without
// any write bit is read-only also for root, who passes every access check.
TFileStatus ReplaceFile(const std::string& path, std::string_view bytes, mode_t newFileMode);

// The checks ReplaceFile makes before it writes anything, for a caller that has nothing to change
// but must report a file it may not replace: the file as above, and a directory the writer cannot
// add the temporary file to. A missing file passes when its directory does.
TFileStatus CheckReplaceable(const std::string& path);
