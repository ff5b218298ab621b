// The encoder host's cost against the same simulator loaded in process, measured in one run:
//   encoder_host_bench BIN_DIR PREFIX_DIR [CALLS [NOOP_DLL]]
// BIN_DIR holds libV9rf.so, sim64/V9rf.dll and v9rf-host64.exe; PREFIX_DIR is a Wine prefix
// (made when missing). Prints per-call latency (median, p99) of a card read in process and through
// the host, the call sequence of one card issue (read, write, read back, buzzer; without the
// two-second wait), the time a new host takes to answer (as after a crash), and the resident
// memory of the host and its Wine processes. NOOP_DLL (the tests' Ok64.dll) gives the bare round
// trip of a call that does no work, apart from the simulator's file work under Wine. Exit status 1
// when a measurement could not be taken.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "doorlock/V9rfHostLibraryUnit.h"
#include "doorlock/V9rfSharedLibraryUnit.h"
#include "doorlock/WinePrefixUnit.h"

namespace {

using TClock = std::chrono::steady_clock;

double Microseconds(TClock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

struct TFigures {
  double Median = 0;
  double P99 = 0;
};

TFigures Time(int calls, const std::function<void()>& call) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    const auto start = TClock::now();
    call();
    times.push_back(Microseconds(TClock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

void IssueSequence(TV9rfLibrary& library) {
  char buffer[132] = {};
  char info[128] = {};
  const TLibraryRequest request(library);
  library.GetGuestCardinfoA(1, buffer, info);
  library.WriteGuestCardA(1, 3, 0, 0, "2403071200", "0101", buffer);
  library.GetGuestCardinfoA(1, buffer, info);
  library.Buzzer(20);
}

// Resident memory (kB) of the processes whose environment names the prefix.
long PrefixResidentKb(const std::string& prefix) {
  long total = 0;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
    const std::string dir = std::string("/proc/") + entry->d_name;
    std::ifstream environ(dir + "/environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)), {});
    if (text.find("WINEPREFIX=" + prefix + '\0') == std::string::npos) {
      continue;
    }
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) {
        total += std::atol(line.c_str() + 6);
      }
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return total;
}

std::unique_ptr<TV9rfHostLibrary> Host(const std::string& bin,
                                       const std::shared_ptr<TWinePrefix>& prefix,
                                       const std::string& dll = {}) {
  TV9rfHostLibrary::TSettings settings;
  settings.DllPath = dll.empty() ? bin + "sim64/V9rf.dll" : dll;
  settings.HostPath = bin + "v9rf-host64.exe";
  settings.LoaderPath = prefix->WineDirectory() + "wine64";
  settings.CallTimeout = std::chrono::seconds(180);
  return std::make_unique<TV9rfHostLibrary>(settings, prefix);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: encoder_host_bench BIN_DIR PREFIX_DIR [CALLS]\n");
    return 2;
  }
  const std::string bin = std::string(argv[1]) + "/";
  const std::string prefixDir = std::string(argv[2]) + "/";
  const int calls = argc > 3 ? std::atoi(argv[3]) : 2000;
  // Both libraries work on one scratch state beside the prefix.
  setenv("V9RF_SIM_STATE", (prefixDir + "../bench-sim.state").c_str(), 1);

  TV9rfSharedLibrary inProcess(bin);
  std::string reason;
  if (!inProcess.Available(reason)) {
    std::fprintf(stderr, "in process: %s\n", reason.c_str());
    return 1;
  }
  auto prefix = std::make_shared<TWinePrefix>(prefixDir, "/usr/lib/wine/");
  auto host = Host(bin, prefix);
  auto request = std::make_unique<TLibraryRequest>(*host);
  if (!host->Available(reason)) {
    std::fprintf(stderr, "host: %s\n", reason.c_str());
    return 1;
  }
  char buffer[128];
  char info[128];
  const TFigures local = Time(calls, [&] { inProcess.GetGuestCardinfoA(1, buffer, info); });
  request.reset();
  const TFigures remote = Time(calls, [&] {
    const TLibraryRequest call(*host);
    host->GetGuestCardinfoA(1, buffer, info);
  });
  const TFigures localIssue = Time(calls / 10, [&] { IssueSequence(inProcess); });
  const TFigures remoteIssue = Time(calls / 10, [&] { IssueSequence(*host); });
  const long resident = PrefixResidentKb(prefixDir);
  TFigures noop;
  if (argc > 4) {
    auto bare = Host(bin, prefix, argv[4]);
    bool started = false;
    {
      const TLibraryRequest start(*bare);
      started = bare->Available(reason);
    }
    if (!started) {
      std::fprintf(stderr, "no-op host: %s\n", reason.c_str());
      return 1;
    }
    noop = Time(calls, [&] {
      const TLibraryRequest call(*bare);
      bare->Buzzer(20);
    });
  }

  // A new host with the prefix's server kept, as after a crash.
  std::vector<double> restarts;
  for (int i = 0; i < 5; ++i) {
    host.reset();
    const auto start = TClock::now();
    host = Host(bin, prefix);
    const TLibraryRequest restart(*host);
    if (!host->Available(reason)) {
      std::fprintf(stderr, "restart: %s\n", reason.c_str());
      return 1;
    }
    host->GetGuestCardinfoA(1, buffer, info);
    restarts.push_back(Microseconds(TClock::now() - start) / 1000.0);
  }
  std::sort(restarts.begin(), restarts.end());
  host.reset();
  prefix->Stop();

  std::printf("card read, in process:      median %8.1f us  p99 %8.1f us\n", local.Median,
              local.P99);
  std::printf("card read, through the host: median %8.1f us  p99 %8.1f us\n", remote.Median,
              remote.P99);
  std::printf("host overhead per call:      median %8.1f us  p99 %8.1f us\n",
              remote.Median - local.Median, remote.P99 - local.P99);
  if (argc > 4) {
    std::printf("call doing nothing, host:    median %8.1f us  p99 %8.1f us\n", noop.Median,
                noop.P99);
  }
  std::printf("issue calls, in process:     median %8.1f us  p99 %8.1f us\n", localIssue.Median,
              localIssue.P99);
  std::printf("issue calls, through host:   median %8.1f us  p99 %8.1f us\n", remoteIssue.Median,
              remoteIssue.P99);
  std::printf("new host answering (server kept): median %.0f ms, worst %.0f ms of %zu\n",
              restarts[restarts.size() / 2], restarts.back(), restarts.size());
  std::printf("resident memory of the host and its Wine processes: %ld kB\n", resident);
  return 0;
}
