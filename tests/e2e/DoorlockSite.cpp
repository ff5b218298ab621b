/*
 * Builds a throwaway program directory, runs the door lock program in it and drives it with
 * command-line tools whose output is captured. The constructor lays out the files, Option.ini and
 * the database before the program runs; Start, Stop and Kill then control that one long-running
 * process. Client, Sim, DoorlockDb and CheckEncoder all end in RunFile, which waits for a
 * short-lived process and reads its output back from a file. The log, journal, counter and
 * database readers cache nothing, so tests can poll them while the program runs.
 */
#include "tests/e2e/DoorlockSite.h"

#include <signal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "tests/support/DbRows.h"
#include "tests/support/LogEntries.h"

namespace {

const std::string BinDir = DOORLOCK_BIN_DIR;
const std::string ToolOutputDir = "tool-output/";

// The program and the tools must not find the test's display, a simulator state of the caller's,
// or a loader path that would hand the program an encoder library from elsewhere.
// Nor a service manager's socket of the caller's.
std::vector<std::string> SiteEnvironment(const std::vector<std::string>& extra = {}) {
  return TProgramProcess::Environment(
      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "V9RF_SIM_STATE", "LD_LIBRARY_PATH",
       "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"},
      extra);
}

// A hard link where the file system allows it (the program is large), a copy otherwise.
void PlaceFile(const std::string& from, const std::string& to) {
  std::error_code error;
  // The error_code overload reports failure instead of throwing, so a refused link falls through
  // to the copy, which does throw. A linked file shares its content with the build's own: never
  // write to it in place.
  std::filesystem::create_hard_link(from, to, error);
  if (error) {
    std::filesystem::copy_file(from, to);
  }
}

// A trailing separator adds no empty last line, but an empty line in the middle is kept:
// "a\n\nb\n" gives "a", "", "b". The separator must not be empty, or the search would never
// advance.
std::vector<std::string> SplitLines(const std::string& text, const std::string& separator) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  if (from < text.size()) {
    lines.push_back(text.substr(from));
  }
  return lines;
}

}  // namespace

TDoorlockSite::TDoorlockSite(const TSiteLayout& layout) : Port_(TProgramProcess::FreePort()) {
  PlaceFile(BinDir + "/doorlock", Dir_.File("doorlock"));
  if (layout.EncoderLibrary) {
    PlaceFile(BinDir + "/libV9rf.so", Dir_.File("libV9rf.so"));
  }
  // The encoder hosts sit beside the program, as in a build and in the package.
  for (const char* host : {"v9rf-host32.exe", "v9rf-host64.exe"}) {
    PlaceFile(BinDir + "/" + host, Dir_.File(host));
  }
  // Must exist before the first tool runs, which may be doorlock-db further down.
  std::filesystem::create_directory(Dir_.File(ToolOutputDir));

  std::string options = "[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port_) + "\r\n";
  for (const std::string& line : layout.SysOptionLines) {
    options += line + "\r\n";
  }
  // A key belongs to the section header above it, so the SysOption lines have to be complete
  // before this one.
  options += "[DoorlockOption]\r\n";
  for (const std::string& line : layout.DoorlockOptionLines) {
    options += line + "\r\n";
  }
  Dir_.Write("Option.ini", options);

  if (layout.Database) {
    const TToolRun created = DoorlockDb({"create", Dir_.File("Client.mdb")});
    // An empty exit code, from a tool that hung, also differs from 0 and throws here.
    if (created.ExitCode != 0) {
      throw std::runtime_error("doorlock-db create failed: " + created.Output);
    }
  }
}

TDoorlockSite::~TDoorlockSite() {
  Kill();
}

bool TDoorlockSite::Start(const std::vector<std::string>& environment, const std::string& host) {
  StartDay_ = FormatYyyymmdd(Now());
  Program_.Start(Dir_.File("doorlock"), {}, SiteEnvironment(environment), Dir_.Path(),
                 Dir_.File("doorlock.out"));
  // `host` only chooses where the port is probed; it does not change what the program listens on.
  return Program_.WaitForPort(Port_, HangGuard, host);
}

std::optional<int> TDoorlockSite::Stop() {
  Program_.Signal(SIGTERM);
  return Program_.WaitExit(HangGuard);
}

void TDoorlockSite::Kill() {
  Program_.Signal(SIGKILL);
  Program_.WaitExit(HangGuard);
}

TToolRun TDoorlockSite::Client(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--port", std::to_string(Port_), "--timeout",
                                  std::to_string(ClientTimeout.count())};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunTool("doorlock-client", all);
}

TToolRun TDoorlockSite::IssueCard(const std::string& room, const std::string& guest) {
  // The fixed stay makes results predictable: room 08 is recorded as 000108, and its write is
  // journaled with end=2403071200.
  return Client({"issue", "--register", "R-" + room, "--building", "00", "--floor", "01", "--room",
                 room, "--checkin", "2024-03-05 14:00:00", "--checkout", "2024-03-07 12:00:00",
                 "--guest", guest});
}

TToolRun TDoorlockSite::Sim(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--state", Dir_.File("V9rfSim.state")};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunTool("v9rf-sim", all);
}

TToolRun TDoorlockSite::DoorlockDb(const std::vector<std::string>& arguments) {
  return RunTool("doorlock-db", arguments);
}

TToolRun TDoorlockSite::CheckEncoder() {
  return RunFile(Dir_.File("doorlock"), "doorlock", {"--check-encoder"});
}

TToolRun TDoorlockSite::RunTool(const std::string& tool,
                                const std::vector<std::string>& arguments) {
  return RunFile(BinDir + "/" + tool, tool, arguments);
}

TToolRun TDoorlockSite::RunFile(const std::string& path, const std::string& tool,
                                const std::vector<std::string>& arguments) {
  // The counter gives each run its own file, and is atomic because tests issue cards from a second
  // thread while running other tools. With a database, its creation takes number 0 and the next
  // run gets 1.
  const std::string output =
      Dir_.File(ToolOutputDir + tool + "-" + std::to_string(ToolRuns_++) + ".txt");
  TProgramProcess process;
  process.Start(path, arguments, SiteEnvironment(), "", output);
  TToolRun run;
  // Waits 360 seconds, 60 longer than the client's own limit, so a slow client can report its
  // timeout itself.
  run.ExitCode = process.WaitExit(ClientTimeout + HangGuard);
  // The second wait's result is dropped, so ExitCode stays empty to mark the hang.
  if (!run.ExitCode) {
    process.Signal(SIGKILL);
    process.WaitExit(HangGuard);
  }
  std::ifstream in(output, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  run.Output = bytes.str();
  return run;
}

std::string TDoorlockSite::LogName() const {
  // Named after the day the program started; a test that runs over midnight may find either.
  const std::string startDay = StartDay_.empty() ? FormatYyyymmdd(Now()) : StartDay_;
  if (Dir_.Exists(startDay + ".LOG")) {
    return startDay + ".LOG";
  }
  return FormatYyyymmdd(Now()) + ".LOG";
}

std::vector<std::string> TDoorlockSite::LogEntries() const {
  // The leading :: is needed, as the member of the same name hides the free function.
  return ::LogEntries(Dir_.File(LogName()));
}

std::vector<std::string> TDoorlockSite::RequestLogEntries() const {
  std::vector<std::string> entries = LogEntries();
  // These texts must match the program's wording; a notice reworded there would stay in the list
  // and break exact comparisons.
  std::erase_if(entries, [](const std::string& entry) {
    return entry.starts_with("门锁接口" DOORLOCK_VERSION "版") ||
           entry.starts_with("管理员密码仍是默认密码") ||
           entry == "注意：编码器库是模拟器，发出的卡是模拟的，不能开门" ||
           entry == "AllowedClients 为空：任何主机都可以请求发卡";
  });
  return entries;
}

std::vector<std::string> TDoorlockSite::Journal() const {
  return SplitLines(Dir_.Read("V9rfSim.journal"), "\n");
}

std::optional<std::int32_t> TDoorlockSite::CurrentCardNo() const {
  const TIniFile ini(Dir_.File("Option.ini"));
  // Two different defaults tell a missing or unreadable key from any stored value.
  const std::int32_t value = ini.ReadInteger("DoorlockOption", "CurrentCardNo", -1);
  // A missing key reads as -1 and then -2, which differ; a stored -1 reads as -1 twice and is
  // returned.
  if (value != ini.ReadInteger("DoorlockOption", "CurrentCardNo", -2)) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::vector<std::string>> TDoorlockSite::Query(const std::string& sql) const {
  return DbRows(Dir_.File("Client.mdb"), sql);
}

bool TDoorlockSite::WaitUntil(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so it runs at least once even with a zero
  // timeout.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
