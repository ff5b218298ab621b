#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ProgramProcess.h"
#include "tests/support/TempDir.h"

// How a site's program directory is laid out before the program starts.
struct TSiteLayout {
  bool EncoderLibrary = true;  // libV9rf.so (the simulator) beside the program
  bool Database = true;        // a Client.mdb made by doorlock-db
  // Lines added to [DoorlockOption] of Option.ini ("SaveDoorlockRecord=1", "HotelId=abc").
  std::vector<std::string> DoorlockOptionLines{};
  // Lines added to [SysOption] after DoorlockPortNo ("AllowedClients=127.0.0.2").
  std::vector<std::string> SysOptionLines{};
};

// A built tool that ran to its end: its exit status (nullopt when it hung and was killed) and its
// standard output and error together.
struct TToolRun {
  std::optional<int> ExitCode;
  std::string Output;
};

// A hotel site in a fresh temporary program directory: the built doorlock, the encoder simulator
// as its encoder library, Option.ini with a free port, a Client.mdb; and the front desk's and the
// encoder's tools to drive it. Whatever a user would look at is read back in UTF-8.
class TDoorlockSite {
 public:
  // Generous limits: a loaded two-core machine or a sanitizer build must never fail a test.
  static constexpr std::chrono::seconds HangGuard{60};
  // A client may queue behind many card writes of two seconds each.
  static constexpr std::chrono::seconds ClientTimeout{300};

  explicit TDoorlockSite(const TSiteLayout& layout = {});
  ~TDoorlockSite();
  TDoorlockSite(const TDoorlockSite&) = delete;
  TDoorlockSite& operator=(const TDoorlockSite&) = delete;

  const TTempDir& Dir() const { return Dir_; }
  std::uint16_t Port() const { return Port_; }
  TProgramProcess& Program() { return Program_; }

  // Starts doorlock headless, with `environment` ("NAME=value") added, and waits until it listens
  // on `host`; false when it did not.
  bool Start(const std::vector<std::string>& environment = {},
             const std::string& host = "127.0.0.1");
  // SIGTERM, then the exit status.
  std::optional<int> Stop();
  // SIGKILL, then reaped.
  void Kill();
  // What the program printed to standard output and error.
  std::string ProgramOutput() const { return Dir_.Read("doorlock.out"); }

  // doorlock-client against this site, e.g. Client({"read"}).
  TToolRun Client(const std::vector<std::string>& arguments);
  // doorlock-client issue for a room of building 00, floor 01, checking out 2024-03-07 12:00.
  TToolRun IssueCard(const std::string& room, const std::string& guest = "张三");
  // v9rf-sim on this site's encoder state.
  TToolRun Sim(const std::vector<std::string>& arguments);
  TToolRun DoorlockDb(const std::vector<std::string>& arguments);
  // The site's own program with --check-encoder.
  TToolRun CheckEncoder();

  // The day's log as entries: each line the program wrote, without its time stamp; the lines
  // after a line break inside an entry stay with it, joined by CR LF.
  std::vector<std::string> LogEntries() const;
  // The same without the lines of the run itself (its start and stop, the notices of the default
  // password, the simulator and a port open to every host): what the requests left.
  std::vector<std::string> RequestLogEntries() const;
  // The lines the simulator journaled, one per library call.
  std::vector<std::string> Journal() const;
  // CurrentCardNo as Option.ini holds it now; nullopt when the key is missing or does not read.
  std::optional<std::int32_t> CurrentCardNo() const;
  // Rows of `sql` on Client.mdb, each column as text ("NULL" for none). Throws when it fails.
  std::vector<std::vector<std::string>> Query(const std::string& sql) const;

  // Polls `condition` until it holds or `timeout` passes; returns its last value.
  static bool WaitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = HangGuard);

 private:
  TToolRun RunTool(const std::string& tool, const std::vector<std::string>& arguments);
  TToolRun RunFile(const std::string& path, const std::string& tool,
                   const std::vector<std::string>& arguments);
  std::string LogName() const;

  TTempDir Dir_;
  std::uint16_t Port_ = 0;
  std::string StartDay_;
  TProgramProcess Program_;
  std::atomic<int> ToolRuns_{0};
};
