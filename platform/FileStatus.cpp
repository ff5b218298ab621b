#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"

// The status holds an errno on both systems (the Windows build maps the system's errors to them),
// so its questions and its text are the same on both.

bool TFileStatus::NotFound() const {
  return Error_ == ENOENT;
}

bool TFileStatus::AlreadyExists() const {
  return Error_ == EEXIST;
}

std::string TFileStatus::Message() const {
  return std::strerror(Error_);
}
