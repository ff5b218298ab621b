/*
 * Creates a uniquely named temporary directory, reads and writes files in it, and deletes it at
 * the end.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "doorlock-test-XXXXXX").string();
  // Replaces the X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  Path_ = pattern + "/";
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // A test may have removed rights on the directory, which would block the deletion.
  std::filesystem::permissions(Path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(Path_, ignored);
}

std::string TTempDir::Read(const std::string& name) const {
  // A missing file reads as empty; Exists tells the two apart.
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void TTempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool TTempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(File(name));
}
