#pragma once

#include <string>

// A fresh directory under the system's temporary folder, removed with everything in it at the end
// of the test. Path() ends in "/", like the program directory.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return Path_; }
  std::string File(const std::string& name) const { return Path_ + name; }

  // Whole-file helpers for assertions on bytes.
  std::string Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  bool Exists(const std::string& name) const;

 private:
  std::string Path_;
};
