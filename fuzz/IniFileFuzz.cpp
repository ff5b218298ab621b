// The INI reader and writer on a random file with random writes: no crash, what is written reads
// back, the keys not written keep their values (unknown lines survive), and no temporary file is
// left behind.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/IniFile.h"

namespace {

const std::array<const char*, 4> Sections = {"DoorlockOption", "DOORLOCKOPTION", "SysOption", "x"};
const std::array<const char*, 4> Keys = {"HotelId", "hotelid", "Password", "CurrentCardNo"};

// Memory-backed when the machine has it: every write costs two fsyncs, which on a disk make a run
// several times slower, and nothing this target checks depends on the disk.
std::filesystem::path TemporaryRoot() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path();
}

void RemoveDirectory();

const std::filesystem::path& Directory() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (TemporaryRoot() / "ini-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  // Registered once `dir` is complete, so it runs before `dir` is destroyed.
  [[maybe_unused]] static const int removal = std::atexit(RemoveDirectory);
  return dir;
}

void RemoveDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(Directory(), ignored);
}

bool Plain(const std::string& value) {
  if (value.size() > 100) {
    return false;
  }
  for (const char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> Snapshot(const TIniFile& ini) {
  std::vector<std::string> values;
  for (const char* section : Sections) {
    for (const char* key : Keys) {
      values.push_back(ini.ReadString(section, key, "<none>"));
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::filesystem::path file = Directory() / "Option.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << input.ConsumeRandomLengthString(4096);
  }
  TIniFile ini(file.string());
  while (input.remaining_bytes() > 0) {
    const std::size_t sectionIndex = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    const std::size_t keyIndex = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    const std::string value = input.ConsumeRandomLengthString(64);
    const std::vector<std::string> before = Snapshot(ini);
    ini.WriteString(Sections[sectionIndex], Keys[keyIndex], value);
    const std::vector<std::string> after = Snapshot(ini);
    if (!Plain(value)) {
      continue;
    }
    if (ini.ReadString(Sections[sectionIndex], Keys[keyIndex], "<none>") != value) {
      std::abort();
    }
    // Section and key names compare without case: indexes 0/1 and keys 0/1 name the same entry.
    const auto sameName = [](std::size_t a, std::size_t b) { return a == b || (a < 2 && b < 2); };
    for (std::size_t s = 0; s < Sections.size(); ++s) {
      for (std::size_t k = 0; k < Keys.size(); ++k) {
        const std::size_t index = s * Keys.size() + k;
        if (!(sameName(s, sectionIndex) && sameName(k, keyIndex)) &&
            before[index] != after[index]) {
          std::abort();
        }
      }
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(Directory())) {
    // Besides the file, only the writers' lock file stays.
    if (entry.path().filename() != "Option.ini" && entry.path().filename() != "Option.ini.lock") {
      std::abort();  // a temporary file was left behind
    }
  }
  return 0;
}
