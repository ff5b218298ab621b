// The built program on a disk that fails under it: full, read-only, or with Client.mdb taken away
// while it runs. Faults are made with mounts, since root ignores permission bits.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AnsiText.h"
#include "tests/e2e/ProgramProcess.h"
#include "tests/support/LogEntries.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Generous: a loaded two-core machine or a sanitizer build must never fail a test by its speed.
constexpr auto HangGuard = 120s;

std::string BinFile(const std::string& name) {
  return std::string(DOORLOCK_BIN_DIR) + "/" + name;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate = directory + "/" + name;
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + HangGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Empty when the log holds whole entries only: stamped CR LF lines, and a received request's text
// on the one folded line (after a TAB) after its "收到消息: " line. Otherwise what is wrong, for
// the failure message.
std::string LogDefect(const std::string& bytes) {
  if (bytes.empty()) {
    return {};
  }
  if (!bytes.ends_with("\r\n")) {
    return "the log does not end with CR LF";
  }
  const std::string received = Utf8ToAnsi("收到消息: ");
  bool expectRequest = false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    const std::string_view line(bytes.data() + at, end - at);
    at = end + 2;
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      return "a bare line break in: " + AnsiToUtf8(line);
    }
    if (expectRequest) {
      if (!line.starts_with("\t<DoorRequest") || !line.ends_with("</DoorRequest>")) {
        return "a request entry cut short before: " + AnsiToUtf8(line);
      }
      expectRequest = false;
      continue;
    }
    if (!IsLogStamped(line)) {
      return "a line without its time stamp: " + AnsiToUtf8(line);
    }
    expectRequest = line.substr(20) == received;
  }
  return expectRequest ? "the last request entry is cut short" : "";
}

// A tmpfs mounted over a directory for one test, unmounted whatever happens.
class TTmpfsMount {
 public:
  TTmpfsMount() = default;
  ~TTmpfsMount() {
    if (!Dir_.empty() && ::umount2(Dir_.c_str(), 0) != 0) {
      ::umount2(Dir_.c_str(), MNT_DETACH);
    }
  }
  TTmpfsMount(const TTmpfsMount&) = delete;
  TTmpfsMount& operator=(const TTmpfsMount&) = delete;

  // 0 when mounted, else the errno of the mount.
  int Mount(const std::string& dir, std::uintmax_t bytes) {
    Options_ = "size=" + std::to_string((bytes + 1023) / 1024) + "k,mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, Options_.c_str()) != 0) {
      return errno;
    }
    Dir_ = dir;
    return 0;
  }

  bool RemountReadOnly() {
    return ::mount("tmpfs", Dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, Options_.c_str()) == 0;
  }

 private:
  std::string Dir_;
  std::string Options_;
};

struct TToolRun {
  std::optional<int> ExitCode;  // nullopt: it hung and was killed
  std::string Output;           // standard output and error
};

// A site whose program directory can be put on a disk of the test's making. The encoder
// simulator keeps its state, its journal and every tool's output in a directory of its own, so a
// fault in the program directory hits only the program's files.
class DiskFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramDir = Base.File("site/");
    fs::create_directory(ProgramDir);
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "doorlock's output:\n"
                << Outside.Read("doorlock.out") << "\nits log:\n"
                << AnsiToUtf8(LogBytes()) << "\nthe encoder's journal:\n"
                << Outside.Read("V9rfSim.journal");
    }
  }

  // Puts the program directory on a tmpfs with room for the program and a few MB more.
  int MountProgramDir() {
    const std::uintmax_t room =
        fs::file_size(BinFile("doorlock")) + fs::file_size(BinFile("libV9rf.so")) + (4u << 20);
    return Mount.Mount(ProgramDir, room);
  }

  // The program, the simulator as its encoder library, Option.ini with a free port and both
  // database switches on, and an empty Client.mdb.
  void PrepareSite() {
    fs::copy_file(BinFile("doorlock"), ProgramDir + "doorlock");
    fs::copy_file(BinFile("libV9rf.so"), ProgramDir + "libV9rf.so");
    Port = TProgramProcess::FreePort();
    WriteBytes(ProgramDir + "Option.ini",
               "[DoorlockOption]\r\nDoorlockType=IC\r\nPortName=USB\r\nHotelId=00000001\r\n"
               "CurrentCardNo=1\r\nLLock=0\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
               "[SysOption]\r\nDoorlockPortNo=" +
                   std::to_string(Port) + "\r\n");
    const TToolRun created = RunTool(BinFile("doorlock-db"), {"create", ProgramDir + "Client.mdb"});
    ASSERT_EQ(created.ExitCode, 0) << created.Output;
  }

  void StartProgram() {
    Program.Start(ProgramDir + "doorlock", {},
                  TProgramProcess::Environment(
                      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "V9RF_SIM_STATE"},
                      {"V9RF_SIM_STATE=" + Outside.File("V9rfSim.state")}),
                  Outside.Path(), Outside.File("doorlock.out"));
    ASSERT_TRUE(Program.WaitForPort(Port, HangGuard)) << Outside.Read("doorlock.out");
  }

  void StopProgram() {
    Program.Signal(SIGTERM);
    EXPECT_EQ(Program.WaitExit(HangGuard), 0) << Outside.Read("doorlock.out");
  }

  TToolRun RunTool(const std::string& path, const std::vector<std::string>& arguments) {
    const std::string output = Outside.File("tool-" + std::to_string(ToolRuns++) + ".out");
    TProgramProcess tool;
    tool.Start(path, arguments, TProgramProcess::Environment({}), Outside.Path(), output);
    TToolRun run;
    run.ExitCode = tool.WaitExit(HangGuard);
    if (!run.ExitCode) {
      tool.Signal(SIGKILL);
      tool.WaitExit(HangGuard);
    }
    run.Output = ReadBytes(output);
    return run;
  }

  TToolRun Client(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--port", std::to_string(Port), "--timeout",
                                         std::to_string(HangGuard.count())});
    return RunTool(BinFile("doorlock-client"), arguments);
  }

  TToolRun Issue(const std::string& room, bool copy = false) {
    std::vector<std::string> arguments{"issue", "--building", "00", "--floor",
                                       "01",    "--room",     room};
    arguments.insert(arguments.end(), {"--checkin", "2024-03-05 14:00:00", "--checkout",
                                       "2024-03-07 12:00:00", "--guest", "张三"});
    if (copy) {
      arguments.emplace_back("--copy");
    }
    return Client(arguments);
  }

  // The output of one statement on Client.mdb, through the sqlite3 shell an operator would use.
  std::string Sql(const std::string& statement) {
    const auto shell = FindOnPath("sqlite3");
    if (!shell) {
      ADD_FAILURE() << "sqlite3, a test dependency, is not installed";
      return {};
    }
    const TToolRun run = RunTool(*shell, {"-batch", ProgramDir + "Client.mdb", statement});
    EXPECT_EQ(run.ExitCode, 0) << statement << ": " << run.Output;
    return run.Output;
  }

  std::string IssueRecordRooms() {
    return Sql("select RoomNo from T_IssueCardRecord order by rowid");
  }

  // The rooms of the issue records once the program has written those that waited in memory
  // (between requests, soon after the store works again).
  std::string IssueRecordRoomsOnceWritten(const std::string& expected) {
    std::string rooms;
    WaitUntil([&] { return (rooms = IssueRecordRooms()) == expected; });
    return rooms;
  }

  // Both tables whole, for before-and-after comparisons.
  std::string TableDump() {
    return Sql("select * from T_Room order by rowid") +
           Sql("select * from T_IssueCardRecord order by rowid");
  }

  // The day's log; the program names it after the day it started, so there is one such file.
  std::string LogBytes() const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(ProgramDir, ignored)) {
      if (entry.path().extension() == ".LOG") {
        return ReadBytes(entry.path().string());
      }
    }
    return {};
  }

  // Waits until the log closes the block of the `count`-th request: the handler writes that line
  // after its reply has gone.
  bool WaitForRequestsLogged(std::size_t count) const {
    const std::string done = Utf8ToAnsi("完成一次操作\r\n");
    return WaitUntil([&] { return CountOf(LogBytes(), done) >= count; });
  }

  std::size_t CardsWritten() const {
    return CountOf("\n" + Outside.Read("V9rfSim.journal"), "\nWriteGuestCardA ");
  }

  std::vector<std::string> ProgramDirListing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ProgramDir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> names = ProgramDirListing();
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".tmp"); });
    return names;
  }

  TTempDir Outside;  // the encoder's state and journal, tool output
  TTempDir Base;     // holds the program directory
  std::string ProgramDir;
  TTmpfsMount Mount;
  std::uint16_t Port = 0;
  int ToolRuns = 0;
  TProgramProcess Program;  // last, so it is stopped before the disk goes away
};

// The fixture with the program directory on a tmpfs of its own.
class TmpfsDiskFaultTest : public DiskFaultTest {
 protected:
  void SetUp() override {
    DiskFaultTest::SetUp();
    const int error = MountProgramDir();
    if (error == EPERM || error == EACCES || error == ENODEV) {
      GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(error)
                   << "); the disk fault tests need root";
    }
    ASSERT_EQ(error, 0) << "mount tmpfs on " << ProgramDir << ": " << std::strerror(error);
  }
};

// Fills the file system until a write fails for want of space.
void FillDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string chunk(64 * 1024, 'x');
  for (;;) {
    const ssize_t written = ::write(fd, chunk.data(), chunk.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
      break;
    }
  }
  ::close(fd);
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(path.c_str(), &disk), 0);
  ASSERT_EQ(disk.f_bavail, 0u) << "the disk is not full";
}

}  // namespace

TEST_F(TmpfsDiskFaultTest, FullDiskEndsTheIssueBeforeTheCardKeepsServingAndDamagesNothing) {
  ASSERT_NO_FATAL_FAILURE(PrepareSite());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_EQ(Issue("101").ExitCode, 0);
  ASSERT_TRUE(WaitForRequestsLogged(1)) << AnsiToUtf8(LogBytes());
  const std::string options = ReadBytes(ProgramDir + "Option.ini");
  const std::string log = LogBytes();
  const std::string tables = TableDump();
  ASSERT_EQ(IssueRecordRooms(), "0001101\n");

  ASSERT_NO_FATAL_FAILURE(FillDisk(ProgramDir + "filler"));

  // A duplicate card for a new room: the room's row cannot be added, and the counter cannot be
  // saved, so the request ends without a reply before anything reaches the encoder.
  const TToolRun failed = Issue("102", true);
  EXPECT_EQ(failed.ExitCode, 2) << failed.Output;
  EXPECT_EQ(CardsWritten(), 1u);

  // Requests go on being served while their log lines find no room.
  std::size_t logSize = LogBytes().size();
  int unchanged = 0;
  for (int request = 0; request < 80 && unchanged < 3; ++request) {
    const TToolRun read = Client({"read"});
    ASSERT_EQ(read.ExitCode, 0) << read.Output;
    const std::size_t size = LogBytes().size();
    unchanged = size == logSize ? unchanged + 1 : 0;
    logSize = size;
  }
  EXPECT_EQ(unchanged, 3) << "the log kept growing on a full disk";
  EXPECT_EQ(CardsWritten(), 1u);

  EXPECT_EQ(ReadBytes(ProgramDir + "Option.ini"), options);
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(TableDump(), tables);
  EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});

  ASSERT_TRUE(fs::remove(ProgramDir + "filler"));
  ASSERT_EQ(Issue("103").ExitCode, 0);
  EXPECT_EQ(CardsWritten(), 2u);
  // The failed issue's record waited in memory and is written first, as "failed".
  EXPECT_EQ(IssueRecordRoomsOnceWritten("0001101\n0001102\n0001103\n"),
            "0001101\n0001102\n0001103\n");
  EXPECT_EQ(Sql("select RecordState from T_IssueCardRecord where RoomNo='0001102'"), "failed\n");
  // The failed issue's first step had moved the counter in memory: 3, 4 (unsaved), 5, 6.
  std::string advanced = options;
  advanced.replace(advanced.find("CurrentCardNo=3\r\n"), 17, "CurrentCardNo=6\r\n");
  EXPECT_EQ(ReadBytes(ProgramDir + "Option.ini"), advanced);

  StopProgram();
  const std::string finalLog = LogBytes();
  EXPECT_TRUE(finalLog.starts_with(log)) << AnsiToUtf8(finalLog);
  EXPECT_EQ(LogDefect(finalLog), "");
  EXPECT_NE(AnsiToUtf8(finalLog).find("房间(103)发卡成功\r\n"), std::string::npos);
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
  // The writer's error ended the request: standard error says why, once; the log keeps its lines.
  const std::string output = Outside.Read("doorlock.out");
  const std::string reason = "doorlock: Unable to write to " + ProgramDir + "Option.ini\n";
  EXPECT_NE(output.find(reason), std::string::npos) << output;
  EXPECT_EQ(output.find(reason), output.rfind("doorlock: ")) << output;
  EXPECT_EQ(AnsiToUtf8(finalLog).find("Unable to write"), std::string::npos);
}

TEST_F(TmpfsDiskFaultTest, ReadOnlyDirectoryServesReadsEndsIssuesBeforeTheCardAndStopsCleanly) {
  ASSERT_NO_FATAL_FAILURE(PrepareSite());
  // A guest card of this hotel on the encoder, serial 0x2A.
  Outside.Write("V9rfSim.state",
                "connected=1\ncard=present\nserial=0000002A\ncontent=guest\nhotel=1\nseq=3\n"
                "llock=0\nend=2403071200\nroom=101\n");
  const std::vector<std::string> files = ProgramDirListing();
  const std::string options = ReadBytes(ProgramDir + "Option.ini");
  ASSERT_TRUE(Mount.RemountReadOnly()) << std::strerror(errno);

  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const TToolRun read = Client({"read"});
  EXPECT_EQ(read.ExitCode, 0) << read.Output;
  EXPECT_NE(read.Output.find("CardNo:        42\n"), std::string::npos) << read.Output;

  const TToolRun issued = Issue("101");
  EXPECT_EQ(issued.ExitCode, 2) << issued.Output;
  EXPECT_EQ(CardsWritten(), 0u);
  EXPECT_EQ(Client({"read"}).ExitCode, 0);

  StopProgram();
  EXPECT_EQ(ProgramDirListing(), files);
  EXPECT_EQ(ReadBytes(ProgramDir + "Option.ini"), options);
}

namespace {

enum class TPutBack { FreshDatabase, OriginalMovedBack };

class DatabaseRemovedTest : public DiskFaultTest, public ::testing::WithParamInterface<TPutBack> {};

std::string PutBackName(const ::testing::TestParamInfo<TPutBack>& info) {
  return info.param == TPutBack::FreshDatabase ? "FreshDatabase" : "OriginalMovedBack";
}

}  // namespace

TEST_P(DatabaseRemovedTest, IssuesSucceedWhileClientMdbIsMissingAndAreStoredOnceItIsBack) {
  ASSERT_NO_FATAL_FAILURE(PrepareSite());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_EQ(Issue("101").ExitCode, 0);
  ASSERT_EQ(IssueRecordRooms(), "0001101\n");

  const std::string database = ProgramDir + "Client.mdb";
  const std::string away = Outside.File("Client.mdb");
  fs::rename(database, away);
  const TToolRun missing = Issue("102");
  EXPECT_EQ(missing.ExitCode, 0) << missing.Output;
  EXPECT_EQ(CardsWritten(), 2u);
  EXPECT_FALSE(fs::exists(database)) << "the program created Client.mdb";
  ASSERT_TRUE(WaitForRequestsLogged(2));
  // The store's error names the file, inside the block of the issue that could not be stored.
  const std::string log = AnsiToUtf8(LogBytes());
  const std::size_t block = log.find("<RoomNo>102</RoomNo>");
  ASSERT_NE(block, std::string::npos) << log;
  EXPECT_NE(log.find(database, block), std::string::npos) << log;
  EXPECT_NE(log.find("房间(102)发卡成功", block), std::string::npos) << log;

  if (GetParam() == TPutBack::FreshDatabase) {
    const TToolRun created = RunTool(BinFile("doorlock-db"), {"create", database});
    ASSERT_EQ(created.ExitCode, 0) << created.Output;
  } else {
    fs::rename(away, database);
  }
  // The record that could not be written waited in memory, and goes in first.
  const std::string expected =
      GetParam() == TPutBack::FreshDatabase ? "0001102\n0001103\n" : "0001101\n0001102\n0001103\n";
  ASSERT_EQ(Issue("103").ExitCode, 0);
  EXPECT_EQ(CardsWritten(), 3u);
  EXPECT_EQ(IssueRecordRoomsOnceWritten(expected), expected);
  EXPECT_NE(AnsiToUtf8(LogBytes()).find("条发卡记录曾因记录库无法写入而在内存中等待(最长"),
            std::string::npos);

  StopProgram();
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(IssueRecordRooms(), expected);
}

INSTANTIATE_TEST_SUITE_P(PutBack, DatabaseRemovedTest,
                         ::testing::Values(TPutBack::FreshDatabase, TPutBack::OriginalMovedBack),
                         PutBackName);
