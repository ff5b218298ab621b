#include "platform/ProgramDir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>

#ifdef _WIN32

namespace {

std::string WideToUtf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace

// Paths inside the program are UTF-8 with "/" between the parts, which every Windows file call
// accepts; the program directory is given so too.
std::string ProgramDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return "./";
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::string directory = WideToUtf8(path);
  std::replace(directory.begin(), directory.end(), '\\', '/');
  return directory.substr(0, directory.rfind('/') + 1);
}

// Who may read what the program writes is the data folder's access list on Windows; new files
// inherit it.
void ShareNewFilesWithGroup() {}

// Windows has no per-process limit on open sockets to raise; the number of connections is bounded
// by the server's own budget. Returns 0: no system limit.
unsigned long RaiseOpenFileLimit() {
  return 0;
}

#else

std::string ProgramDirectory() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) {
    return "./";
  }
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

void ShareNewFilesWithGroup() {
  umask(S_IRWXO);
}

unsigned long RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 0;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<unsigned long>(limit.rlim_cur);
}

#endif

namespace {

// Paths are UTF-8 inside the program; Windows would read a narrow string in its ANSI code page.
std::filesystem::path Utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// UTF-8 with "/" between the parts, on Windows too.
std::string Utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string PlaceDirectory(const std::string& programDir, const std::string& place) {
  if (place.empty()) {
    return programDir;
  }
  std::string directory = Utf8Text((Utf8Path(programDir) / Utf8Path(place)).lexically_normal());
  if (directory.empty() || directory.back() != '/') {
    directory += '/';
  }
  return directory;
}
