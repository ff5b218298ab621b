#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "tests/e2e/ProgramProcess.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string DefaultPasswordLine =
    "管理员密码仍是默认密码，请更改：doorlock --set-admin-password，或在窗口中用“更改管理员密码”";

// The built program in a fresh program directory of its own, as an administrator runs it from a
// shell: with no display, standard input from a file.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::string(DOORLOCK_BIN_DIR) + "/doorlock", Dir.File("doorlock"));
    Port = TProgramProcess::FreePort();
  }

  std::vector<std::string> Environment() const {
    return TProgramProcess::Environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  }

  // Runs `doorlock ARGUMENTS` to its end with `input` on standard input; the exit status.
  int Run(const std::vector<std::string>& arguments, const std::string& input = "") {
    Dir.Write("input.txt", input);
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" <input.txt", Dir.File("doorlock")};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    std::filesystem::remove(Dir.File("output.txt"));
    TProgramProcess program;
    program.Start("/bin/sh", shell, Environment(), Dir.Path(), Dir.File("output.txt"));
    const auto status = program.WaitExit(60s);
    Output = Dir.Read("output.txt");
    return status.value_or(-1);
  }

  // Starts the program, waits until it listens and stops it with SIGTERM; its log's text.
  std::string ServeOnce() {
    TProgramProcess program;
    program.Start(Dir.File("doorlock"), {}, Environment(), Dir.Path(), Dir.File("serve.txt"));
    EXPECT_TRUE(program.WaitForPort(Port, 30s)) << Dir.Read("serve.txt");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(30s), 0) << Dir.Read("serve.txt");
    return AnsiToUtf8(Dir.Read(FormatYyyymmdd(Now()) + ".LOG"));
  }

  void WriteOptions(const std::string& lines) {
    Dir.Write("Option.ini",
              "[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) + "\r\n" + lines);
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TTempDir Dir;
  std::uint16_t Port = 0;
  std::string Output;
};

}  // namespace

// Each option does its one thing and ends; none listens, writes a log or touches Option.ini.
TEST_F(CommandLineTest, OptionsAnswerAndEndWithoutServing) {
  struct TCase {
    std::vector<std::string> Arguments;
    int ExitStatus;
    std::string Printed;
  };
  const TCase cases[] = {
      {{"--help"}, 0, "Usage: doorlock [OPTION]\n"},
      {{"-h"}, 0, "  --set-admin-password  set the administrator password"},
      {{"--help"}, 0, "  --check-encoder "},
      {{"--version"}, 0, std::string("doorlock ") + DOORLOCK_VERSION + "\n"},
      {{"--bogus"}, 2, "doorlock: unknown option '--bogus'\nTry 'doorlock --help'.\n"},
      {{"--help", "--version"}, 2, "doorlock: one option at a time: '--version'\n"},
      {{"serve"}, 2, "doorlock: unknown option 'serve'\n"},
      {{"--set-admin-password=secret"}, 2, "--set-admin-password takes no value"},
  };
  WriteOptions("");
  const std::string options = Dir.Read("Option.ini");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.front());
    EXPECT_EQ(Run(c.Arguments), c.ExitStatus) << Output;
    EXPECT_THAT(Output, HasSubstr(c.Printed));
    EXPECT_TRUE(TProgramProcess::PortFree(Port));
  }
  EXPECT_THAT(Files(),
              ::testing::UnorderedElementsAre("doorlock", "Option.ini", "input.txt", "output.txt"));
  EXPECT_EQ(Dir.Read("Option.ini"), options);
}

TEST_F(CommandLineTest, CheckConfigNamesEveryProblemWithItsLineAndFailsOnlyWhatStopsAStart) {
  Dir.Write("Option.ini",
            "[SysOption]\r\nDoorlockPortNo=70000\r\nMaxDailyLogMB=lots\r\n"
            "AllowedClients=10.1.2.3, 10.1.2\r\n[DoorlockOption]\r\nHotelId=east\r\n");
  const std::string options = Dir.Read("Option.ini");
  const std::string file = Dir.File("Option.ini");

  EXPECT_EQ(Run({"--check-config"}), 1) << Output;

  EXPECT_THAT(Output,
              HasSubstr(file + ":2: error: [SysOption] DoorlockPortNo: 监听端口号无效：70000\n"));
  EXPECT_THAT(Output, HasSubstr(file + ":4: error: [SysOption] AllowedClients: AllowedClients "
                                       "中有无效的一项：\"10.1.2\"\n"));
  EXPECT_THAT(Output, HasSubstr(file + ":3: warning: [SysOption] MaxDailyLogMB: \"lots\"不是有效的"
                                       "整数，按默认值100处理\n"));
  EXPECT_THAT(Output, HasSubstr(file + ":6: warning: [DoorlockOption] HotelId: "));
  EXPECT_THAT(Output, HasSubstr(file + ": check failed"));
  EXPECT_EQ(Dir.Read("Option.ini"), options);

  // Warnings alone: the program would start, with the defaults the warnings name.
  WriteOptions("MaxConnectionsPerClient=0\r\n");
  EXPECT_EQ(Run({"--check-config"}), 0) << Output;
  EXPECT_THAT(Output, HasSubstr(":3: warning: [SysOption] MaxConnectionsPerClient: \"0\"小于1，按"
                                "默认值256处理\n"));
  EXPECT_THAT(Output, HasSubstr(": settings are ok\n"));
}

// What a start would not read, or would read to serve everyone, is said before anything serves:
// a security key where it is not read fails the check; a file the start reads nothing from, an
// empty allow-list, a byte-order mark and an empty password are warned of.
TEST_F(CommandLineTest, CheckConfigFailsASecurityKeyWhereItIsNotReadAndWarnsOfAnOpenDesk) {
  std::mt19937 random(26);
  std::string noise(4096, '\0');
  for (char& byte : noise) {
    byte = static_cast<char>(random() % 256);
  }
  const std::string head = "[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) + "\r\n";
  const std::string bom = "\xEF\xBB\xBF";
  const std::string open = ": warning: [SysOption] AllowedClients: AllowedClients 为空";
  const std::string noSection = ": warning: 文件中没有[SysOption]或[DoorlockOption]节";
  struct TCase {
    const char* Name;
    std::string File;
    int ExitStatus;
    std::vector<std::string> Printed;
    std::vector<std::string> NotPrinted;
  };
  const TCase cases[] = {
      {"byte-order mark",
       bom + head + "AllowedClients=127.0.0.5\r\n",
       0,
       {":1: warning: 文件以UTF-8的字节顺序标记开头（程序跳过它）"},
       {open, noSection}},
      {"under [DoorlockOption]",
       head + "[DoorlockOption]\r\nAllowedClients=127.0.0.5\r\n",
       1,
       {":4: error: [SysOption] AllowedClients: AllowedClients 写在程序不读取的位置(第4行："
        "AllowedClients=127.0.0.5)：只有第一个[SysOption]节中该键的第一行有效\n",
        open},
       {}},
      {"before any section",
       "AllowedClients=127.0.0.5\r\n" + head,
       1,
       {":1: error: [SysOption] AllowedClients: AllowedClients 写在程序不读取的位置(第1行："},
       {}},
      {"random bytes", noise, 0, {noSection, open, ": settings are ok\n"}, {}},
      {"a NUL in the list",
       head + std::string("AllowedClients=127.0.0.5, 127.0.0.6\0x\r\n", 39),
       1,
       {":3: error: [SysOption] AllowedClients: AllowedClients 中有无效的一项："
        "\"127.0.0.6\\x00x\"\n"},
       {}},
      {"a refused record server",
       head + "AllowedClients=127.0.0.5\r\n[DoorlockOption]\r\nRecordStoreUrl=mysql://db/x\r\n",
       0,
       {"启动后发卡记录只保存在本机的Client.mdb中，不送往记录服务器\n"},
       {"启动后不保存发卡记录"}},
      {"an empty password",
       head + "AllowedClients=127.0.0.5\r\nPassword=\r\n",
       0,
       {":4: warning: [SysOption] Password: 管理员密码为空"},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Dir.Write("Option.ini", c.File);
    EXPECT_EQ(Run({"--check-config"}), c.ExitStatus) << Output;
    for (const std::string& printed : c.Printed) {
      EXPECT_THAT(Output, HasSubstr(printed));
    }
    for (const std::string& notPrinted : c.NotPrinted) {
      EXPECT_THAT(Output, Not(HasSubstr(notPrinted)));
    }
    EXPECT_EQ(Dir.Read("Option.ini"), c.File);
  }
}

// A deadline the card's read-back cannot keep stops the start, and the check says so first; a
// library that can never work is a warning with its reason.
TEST_F(CommandLineTest, EncoderDeadlineBelowTheFloorStopsTheStartAndTheCheckNamesIt) {
  WriteOptions("[DoorlockOption]\r\nEncoderCallTimeoutSeconds=2\r\nEncoderLibrary=V9rf.dll\r\n");
  Dir.Write("V9rf.dll", "MZ but nothing more");
  const std::string file = Dir.File("Option.ini");

  EXPECT_EQ(Run({"--check-config"}), 1) << Output;
  EXPECT_THAT(Output, HasSubstr(file + ":4: error: [DoorlockOption] EncoderCallTimeoutSeconds: "
                                       "EncoderCallTimeoutSeconds=2 太短：至少 5 秒"));
  EXPECT_THAT(Output, HasSubstr(file + ":5: warning: [DoorlockOption] EncoderLibrary: "
                                       "编码器库无法使用："));

  EXPECT_EQ(Run({}), 1) << Output;
  EXPECT_THAT(Output, HasSubstr("doorlock: EncoderCallTimeoutSeconds=2 太短：至少 5 秒"));
  EXPECT_TRUE(TProgramProcess::PortFree(Port));
}

// A site sets its own password from a shell; the program then no longer tells it to.
TEST_F(CommandLineTest, SetAdminPasswordFromStandardInputEndsTheDefaultNotice) {
  WriteOptions("");
  const std::string log = ServeOnce();
  EXPECT_THAT(log, HasSubstr(" " + DefaultPasswordLine + "\r\n"));
  EXPECT_THAT(log, HasSubstr(std::string(" 门锁接口") + DOORLOCK_VERSION + "版启动，用户"));
  EXPECT_THAT(log, HasSubstr(std::string(" 门锁接口") + DOORLOCK_VERSION + "版停止，退出码0\r\n"));

  EXPECT_EQ(Run({"--set-admin-password"}, "  front desk 7 \n"), 0) << Output;
  EXPECT_THAT(Output, HasSubstr("管理员密码更改成功！"));
  const std::string options = Dir.Read("Option.ini");
  EXPECT_THAT(options, HasSubstr("\r\nPassword=$argon2id$"));
  EXPECT_THAT(options, Not(HasSubstr("front desk")));

  std::filesystem::remove(Dir.File(FormatYyyymmdd(Now()) + ".LOG"));
  const std::string after = ServeOnce();
  EXPECT_THAT(after, Not(HasSubstr(DefaultPasswordLine)));
  EXPECT_THAT(Run({"--check-config"}), 0);
  EXPECT_THAT(Output, Not(HasSubstr("Password")));

  // Nothing on standard input changes nothing.
  EXPECT_EQ(Run({"--set-admin-password"}, ""), 1);
  EXPECT_THAT(Output, HasSubstr("doorlock: no password on standard input"));
  EXPECT_EQ(Dir.Read("Option.ini"), options);
}

// The password dialog's rule: what the window's prompt could never take again, or an empty line
// from a script, changes nothing and says why; an empty password only when asked for.
TEST_F(CommandLineTest, SetAdminPasswordRefusesWhatThePromptCannotTakeAndEmptyUnlessAllowed) {
  WriteOptions("Password=$argon2id$kept\r\n");
  const std::string options = Dir.Read("Option.ini");
  const std::string unchanged = "：管理员密码未更改";
  struct TCase {
    const char* Name;
    std::string Input;
    std::string Reason;
  };
  const TCase cases[] = {
      {"blank line", "\n",
       "新密码为空（或只有空白）" + unchanged + "（确需空密码时加 --allow-empty）"},
      {"blanks", " \t \n", "新密码为空（或只有空白）"},
      {"embedded NUL", std::string("desk\0seven\n", 11), "新密码中有控制字符：密码框无法输入它"},
      {"GBK", "\xD5\xC5\xC8\xFD\n", "新密码不是UTF-8文本：密码框无法输入它" + unchanged},
      {"too long", std::string(65, 'x') + "\n", "新密码超过64个字符" + unchanged},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run({"--set-admin-password"}, c.Input), 1) << Output;
    EXPECT_THAT(Output, HasSubstr("doorlock: " + c.Reason));
    EXPECT_THAT(Output, Not(HasSubstr("管理员密码更改成功")));
    EXPECT_EQ(Dir.Read("Option.ini"), options);
  }

  EXPECT_EQ(Run({"--set-admin-password", "--allow-empty"}, "\n"), 0) << Output;
  EXPECT_THAT(Output, HasSubstr("管理员密码更改成功！"));
  EXPECT_EQ(Run({"--check-config"}), 0) << Output;
  EXPECT_THAT(Output, HasSubstr(": warning: [SysOption] Password: 管理员密码为空"));

  EXPECT_EQ(Run({"--allow-empty"}), 2) << Output;
  EXPECT_THAT(Output, HasSubstr("doorlock: --allow-empty goes after --set-admin-password\n"));
}

// On a terminal the password is asked twice and never shown; two entries that differ change
// nothing. A pseudo-terminal stands in for the administrator's.
TEST_F(CommandLineTest, SetAdminPasswordOnATerminalAsksTwiceWithoutEcho) {
  Dir.Write("terminal.py", R"(import os, pty, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "--set-admin-password"])
seen = b""
def wait_for(text):
    global seen
    end = time.time() + 30
    while time.time() < end and text.encode() not in seen:
        try:
            seen += os.read(fd, 1024)
        except OSError:
            return
for entry, prompt in ((sys.argv[2], "新管理员密码："), (sys.argv[3], "新密码确认：")):
    wait_for(prompt)
    os.write(fd, entry.encode() + b"\n")
wait_for("\n\n")
status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
print("ECHOED" if b"s3cret" in seen else "not shown")
sys.exit(status)
)");
  const auto terminal = [this](const std::string& first, const std::string& second) {
    TProgramProcess program;
    std::filesystem::remove(Dir.File("output.txt"));
    program.Start("/usr/bin/python3",
                  {Dir.File("terminal.py"), Dir.File("doorlock"), first, second}, Environment(),
                  Dir.Path(), Dir.File("output.txt"));
    const auto status = program.WaitExit(60s);
    Output = Dir.Read("output.txt");
    return status.value_or(-1);
  };
  WriteOptions("");
  const std::string options = Dir.Read("Option.ini");

  EXPECT_EQ(terminal("s3cret one", "s3cret two"), 1) << Output;
  EXPECT_EQ(Dir.Read("Option.ini"), options);

  EXPECT_EQ(terminal(" s3cret one", "s3cret one "), 0) << Output;
  EXPECT_THAT(Output, HasSubstr("not shown"));
  EXPECT_THAT(Dir.Read("Option.ini"), HasSubstr("\r\nPassword=$argon2id$"));
}

// An older file's plain-text password is replaced by its hash at the first start that reads it,
// once; where the file cannot be written, the start says so and serves all the same.
TEST_F(CommandLineTest, APlainTextPasswordIsHashedAtTheFirstStart) {
  const std::string hashed = "Option.ini中明文保存的管理员密码已改为散列保存";
  WriteOptions("Password=\"plain 1\"\r\n");
  chmod(Dir.File("Option.ini").c_str(), 0444);
  std::string log = ServeOnce();
  EXPECT_THAT(log, HasSubstr(" Option.ini中的管理员密码仍以明文保存，无法改为散列保存：Unable to "
                             "write to " +
                             Dir.File("Option.ini") + "\r\n"));
  EXPECT_THAT(Dir.Read("Option.ini"), HasSubstr("Password=\"plain 1\""));

  chmod(Dir.File("Option.ini").c_str(), 0660);
  std::filesystem::remove(Dir.File(FormatYyyymmdd(Now()) + ".LOG"));
  ServeOnce();
  log = ServeOnce();
  EXPECT_EQ(log.find(hashed), log.rfind(hashed)) << log;
  EXPECT_THAT(log, HasSubstr(" " + hashed + "\r\n"));
  const std::string options = Dir.Read("Option.ini");
  EXPECT_THAT(options, HasSubstr("\r\nPassword=$argon2id$"));
  EXPECT_THAT(options, Not(HasSubstr("plain 1")));
  EXPECT_THAT(log, Not(HasSubstr(DefaultPasswordLine)));
}

// Started by a user outside the group, the program says at once that it cannot keep its files; a
// port below 1024 is named with what to do about it. Needs root to become another user.
TEST_F(CommandLineTest, AnotherUserIsToldItCannotWriteAndAPortBelow1024IsNamed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the program as another user";
  }
  std::uint16_t low = 0;
  for (std::uint16_t port = 1023; port > 900 && low == 0; --port) {
    if (TProgramProcess::PortFree(port)) {
      low = port;
    }
  }
  ASSERT_NE(low, 0);
  Dir.Write("Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(low) + "\r\n");
  // The program and its settings readable by everyone, the directory writable by root alone.
  chmod(Dir.Path().c_str(), 0755);
  chmod(Dir.File("Option.ini").c_str(), 0644);
  chmod(Dir.File("doorlock").c_str(), 0755);

  TProgramProcess program;
  program.Start("/usr/bin/setpriv",
                {"--reuid=nobody", "--regid=nogroup", "--clear-groups", Dir.File("doorlock")},
                Environment(), "/", Dir.File("nobody.txt"));
  EXPECT_EQ(program.WaitExit(60s), 1);

  const std::string output = Dir.Read("nobody.txt");
  EXPECT_THAT(output, HasSubstr("doorlock: 用户nobody不能写入" + Dir.Path() +
                                "：日志、设置和发卡记录都无法保存，发卡会失败。"));
  EXPECT_THAT(output, HasSubstr("doorlock: 端口" + std::to_string(low) +
                                "低于1024，只有root才能监听：请在Option.ini中把DoorlockPortNo改为"
                                "1024以上的端口（默认8886）（系统信息：Permission denied）\n"));
}
