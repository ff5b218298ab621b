// Times the encoder library alone, with the calls the program makes for one card: for an issue,
// WriteGuestCardA, GetGuestCardinfoA and Buzzer; for a read, GetGuestCardinfoA and Buzzer. With
// the simulator this is its own time (state file, lock, journal), which an end-to-end figure of the
// program contains and which is not the program's. Also times one durable file replacement in the
// same directory (write a temporary, fsync, rename, fsync the directory), the unit in which the
// program's own writes are paid, since its cost on a shared disk changes from minute to minute.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "v9rf/V9rfApi.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TLibrary {
  TWriteGuestCardA WriteGuestCardA = nullptr;
  TGetGuestCardinfoA GetGuestCardinfoA = nullptr;
  TBuzzer Buzzer = nullptr;
};

template <typename TFunction>
TFunction Bind(void* handle, const char* name) {
  return reinterpret_cast<TFunction>(dlsym(handle, name));
}

double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Max(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

template <typename TCalls>
double TimeMs(TCalls calls) {
  const auto start = Clock::now();
  calls();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// One durable replacement of a small file in `directory`; false when a step failed.
bool ReplaceDurably(const std::string& directory) {
  const std::string target = directory + "/bench-sync";
  const std::string temporary = target + ".tmp";
  const std::string text(200, 'x');
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) {
    close(dir);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::puts(
        "usage: doorlock-encodertime LIBRARY [RUNS]\n"
        "Loads the encoder library and times RUNS (default 20) times the calls of one card issue\n"
        "(write, read back, buzzer) and of one card read (read, buzzer), hotel number 1. With the\n"
        "simulator, point V9RF_SIM_STATE at a scratch state file first. Also times RUNS durable\n"
        "replacements of a small file (write, fsync, rename, fsync of the directory) beside the\n"
        "state file, or beside the library when V9RF_SIM_STATE is not set.");
    return argc < 2 ? 2 : 0;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "doorlock-encodertime: %s\n", dlerror());
    return 1;
  }
  TLibrary library{Bind<TWriteGuestCardA>(handle, "WriteGuestCardA"),
                   Bind<TGetGuestCardinfoA>(handle, "GetGuestCardinfoA"),
                   Bind<TBuzzer>(handle, "Buzzer")};
  if (!library.WriteGuestCardA || !library.GetGuestCardinfoA || !library.Buzzer) {
    std::fprintf(stderr, "doorlock-encodertime: %s lacks an encoder function\n", argv[1]);
    return 1;
  }
  char buffer[132];
  char info[128];
  int failed = 0;
  std::vector<double> issue;
  std::vector<double> read;
  std::vector<double> replace;
  const char* state = std::getenv("V9RF_SIM_STATE");
  const std::string scratch = DirectoryOf(state != nullptr && *state != '\0' ? state : argv[1]);
  for (int run = 0; run < runs; ++run) {
    issue.push_back(TimeMs([&] {
      library.WriteGuestCardA(1, static_cast<std::uint8_t>(run % 16), 0, 0, "2405051200", "08",
                              buffer);
      failed += library.GetGuestCardinfoA(1, buffer, info) != 0;
      library.Buzzer(20);
    }));
    read.push_back(TimeMs([&] {
      failed += library.GetGuestCardinfoA(1, buffer, info) != 0;
      library.Buzzer(20);
    }));
    replace.push_back(TimeMs([&] { failed += !ReplaceDurably(scratch); }));
  }
  unlink((scratch + "/bench-sync").c_str());
  std::printf(
      "runs=%d failed=%d issue_median_ms=%.2f issue_max_ms=%.2f read_median_ms=%.2f "
      "read_max_ms=%.2f replace_median_ms=%.2f replace_max_ms=%.2f\n",
      runs, failed, Median(issue), Max(issue), Median(read), Max(read), Median(replace),
      Max(replace));
  dlclose(handle);
  return failed == 0 ? 0 : 1;
}
