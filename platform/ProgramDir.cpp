#include "platform/ProgramDir.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

std::string ProgramDirectory() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) {
    return "./";
  }
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

std::string PlaceDirectory(const std::string& programDir, const std::string& place) {
  if (place.empty()) {
    return programDir;
  }
  const std::filesystem::path base(programDir);
  std::string directory = (base / place).lexically_normal().string();
  if (directory.empty() || directory.back() != '/') {
    directory += '/';
  }
  return directory;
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
