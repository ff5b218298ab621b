#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

// A fresh folder whose name holds Chinese, so that every path goes through the wide calls.
class TWinTempDir {
 public:
  TWinTempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned n = GetCurrentProcessId();; ++n) {
      Path_ = base / (u8"门锁-test-" +
                      std::u8string(reinterpret_cast<const char8_t*>(std::to_string(n).c_str())));
      if (std::filesystem::create_directory(Path_)) {
        break;
      }
    }
  }
  ~TWinTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
  }
  const std::filesystem::path& Root() const { return Path_; }
  // UTF-8 with "/", as the program names paths.
  std::string File(const std::string& name) const {
    const std::u8string text = Path_.generic_u8string();
    return std::string(text.begin(), text.end()) + "/" + name;
  }

 private:
  std::filesystem::path Path_;
};
