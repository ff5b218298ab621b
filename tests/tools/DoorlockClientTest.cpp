// Runs the built doorlock-client against a small server in the test, as a front desk would.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TcpServer.h"
#include "tests/support/TempDir.h"

// POSIX leaves this declaration to the program. Passing it on gives the client the test's own
// environment.
extern char** environ;

namespace {

struct TRun {
  // Stays -1 when the client could not be started or was ended by a signal, so it matches none of
  // the exit codes expected below.
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Starts the client with `args`, standard input from `input`, and waits for it.
TRun RunClient(const std::vector<std::string>& args, const std::string& input = "") {
  // The standard streams are files here rather than pipes: a client that prints a lot cannot block
  // on a full pipe while the test sits in waitpid.
  TTempDir dir;
  dir.Write("stdin", input);
  std::vector<std::string> argv = {std::string(DOORLOCK_BIN_DIR) + "/doorlock-client"};
  argv.insert(argv.end(), args.begin(), args.end());
  // These point into the strings of `argv`, which must not change from here until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> pointers;
  for (std::string& arg : argv) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The call copies the path, so the temporary string may go at once.
  posix_spawn_file_actions_addopen(&actions, 0, dir.File("stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, dir.File("stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, dir.File("stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  TRun run;
  // Returns an error number rather than setting errno; on failure `run` keeps its -1.
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after waitpid, when the output is complete, and before `dir` removes the files on
  // return. If the client never started, files that were not created read as empty.
  run.Out = dir.Read("stdout");
  run.Err = dir.Read("stderr");
  return run;
}

// A door-lock server on a free loopback port that records each request and answers `Answer`
// (written as it is: a test adds the terminator or leaves it out).
class TCannedServer {
 public:
  // `allowed`: the addresses it serves (see TAddressList); every other is closed unread.
  explicit TCannedServer(std::string answer, const std::string& allowed = "")
      : Answer_(std::move(answer)), Server_([this](TPeer& peer, std::string request) {
          // The handler and the test's call to Requests() may run on different threads.
          std::lock_guard lock(Mutex_);
          // Recorded before the answer is written, so a client that has its reply has its request
          // in the list already.
          Requests_.push_back(std::move(request));
          // An empty answer writes nothing, which plays a server that gives no reply.
          if (!Answer_.empty()) {
            peer.Write(Answer_);
          }
        }) {
    // Port 0 lets the system choose a free port, so suites running side by side do not collide;
    // Port() reports the choice. Both settings are made before Start, so they hold from the first
    // connection.
    Server_.SetPort(0);
    Server_.SetAllowedClients(TAddressList::Parse(allowed));
    Server_.Start();
  }

  std::string Port() const { return std::to_string(Server_.LocalPort()); }

  std::vector<std::string> Requests() {
    // Returns a copy, so the caller can compare it without holding the lock.
    std::lock_guard lock(Mutex_);
    return Requests_;
  }

 private:
  std::string Answer_;
  std::mutex Mutex_;
  std::vector<std::string> Requests_;
  // Declared last, so it is built after the members its handler uses and destroyed before them.
  TTcpServer Server_;
};

std::string Reply(const std::string& code, const std::string& message, const std::string& card) {
  // The reply ends with one zero byte. It is built as a counted string because appending the
  // literal "\0" would add nothing.
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + card +
         "</CardNo></DoorResponse>" + std::string(1, '\0');
}

// The register number is given last but must come first in the request, so the order of elements
// does not follow the command line. "2024-05-03 14:00:00" is split at the blank into date and
// time, and "12:00" is passed on without seconds being added. The guest name checks that <, > and
// & are escaped.
TEST(DoorlockClientTest, IssueSendsTheValuesByPositionAndPrintsTheReply) {
  TCannedServer server(Reply("200", "发卡成功", "1234"));

  const TRun run =
      RunClient({"--port", server.Port(), "issue", "--building", "01", "--floor", "02", "--room",
                 "08", "--checkin", "2024-05-03 14:00:00", "--checkout", "2024-05-05 12:00",
                 "--guest", "张<三> & 李", "--register", "R-1", "--copy"});

  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(server.Requests(),
            std::vector<std::string>{
                "<DoorRequest type=\"IssueCard\"><RequestID></RequestID>"
                "<RegisterId>R-1</RegisterId><BuildingCode>01</BuildingCode>"
                "<FloorCode>02</FloorCode><RoomNo>08</RoomNo>"
                "<GuestName>张&lt;三&gt; &amp; 李</GuestName>"
                "<CheckInDate>2024-05-03</CheckInDate><CheckInTime>14:00:00</CheckInTime>"
                "<CheckOutDate>2024-05-05</CheckOutDate><CheckOutTime>12:00</CheckOutTime>"
                "<IsCopy>1</IsCopy></DoorRequest>"});
  EXPECT_EQ(run.Out, "ResultCode:    200\nResultMessage: 发卡成功\nCardNo:        1234\n");
}

// Here the command comes before the options, and most values use the "--name=value" form. Values
// not given are still sent, as empty elements, with IsCopy as 0; a date alone leaves its time
// empty. The reply's code 500 must turn into exit code 1.
TEST(DoorlockClientTest, IssueWithoutTimeOrOptionalValues) {
  TCannedServer server(Reply("500", "发卡失败", "0"));

  const TRun run = RunClient({"issue", "--port", server.Port(), "--building=A", "--floor=1",
                              "--room=2", "--checkin=2024-05-03", "--checkout=2024-05-04"});

  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  EXPECT_EQ(server.Requests(),
            std::vector<std::string>{
                "<DoorRequest type=\"IssueCard\"><RequestID></RequestID><RegisterId></RegisterId>"
                "<BuildingCode>A</BuildingCode><FloorCode>1</FloorCode><RoomNo>2</RoomNo>"
                "<GuestName></GuestName><CheckInDate>2024-05-03</CheckInDate>"
                "<CheckInTime></CheckInTime><CheckOutDate>2024-05-04</CheckOutDate>"
                "<CheckOutTime></CheckOutTime><IsCopy>0</IsCopy></DoorRequest>"});
}

// Expects 0 for result code 200, 1 for 500, and 2 when there is no usable reply: none at all, one
// without its terminator, one that cannot be read, or one with an unknown code such as 404.
TEST(DoorlockClientTest, ExitCodeFollowsTheReply) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Command;
    std::string Answer;
    std::string Request;
    int ExitCode;
  };
  // In the unreadable case, std::string("garbage", 8) takes the seven letters and the literal's
  // own zero byte, so the reply is properly terminated and only its content is wrong.
  const std::vector<TCase> cases = {
      {"read ok",
       {"read"},
       Reply("200", "读卡成功", "5678"),
       R"(<DoorRequest type="ReadCard"></DoorRequest>)",
       0},
      {"read failed",
       {"read"},
       Reply("500", "读卡失败", "0"),
       R"(<DoorRequest type="ReadCard"></DoorRequest>)",
       1},
      {"erase ok",
       {"erase"},
       Reply("200", "注销卡成功 ", "0"),
       R"(<DoorRequest type="EraseCard"></DoorRequest>)",
       0},
      {"erase failed",
       {"erase"},
       Reply("500", "注销卡失败 ", "0"),
       R"(<DoorRequest type="EraseCard"></DoorRequest>)",
       1},
      {"closed without reply", {"read"}, "", R"(<DoorRequest type="ReadCard"></DoorRequest>)", 2},
      {"reply without terminator",
       {"read"},
       "<DoorResponse><ResultCode>200</ResultCode></DoorResponse>",
       R"(<DoorRequest type="ReadCard"></DoorRequest>)",
       2},
      {"unreadable reply",
       {"erase"},
       std::string("garbage", 8),
       R"(<DoorRequest type="EraseCard"></DoorRequest>)",
       2},
      {"unknown result code",
       {"read"},
       Reply("404", "?", "0"),
       R"(<DoorRequest type="ReadCard"></DoorRequest>)",
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new server for each case, so its list starts empty.
    TCannedServer server(c.Answer);
    std::vector<std::string> args = {"--host", "127.0.0.1", "--port", server.Port()};
    args.insert(args.end(), c.Command.begin(), c.Command.end());

    const TRun run = RunClient(args);

    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
    // Comparing the whole list also shows that the client sent its request once and did not repeat
    // it after a bad reply.
    EXPECT_EQ(server.Requests(), std::vector<std::string>{c.Request});
  }
}

// The text mixes CR LF, bare LF, single quotes and extra blanks, so any tidying by the client
// would show in the comparison. The two runs follow one another, which fixes the order of the
// recorded requests; "-" stands for standard input.
TEST(DoorlockClientTest, SendPassesRawBytesFromFileOrStandardInput) {
  TCannedServer server(Reply("200", "读卡成功", "1"));
  TTempDir dir;
  const std::string raw = "<?xml version=\"1.0\"?>\r\n<X TYPE=' ReadCard '>\n</X>\n";
  dir.Write("request.xml", raw);

  const TRun fromFile = RunClient({"--port", server.Port(), "send", dir.File("request.xml")});
  const TRun fromInput =
      RunClient({"send", "-", "--port", server.Port()}, "<Y type=\"ReadCard\"/>");

  EXPECT_EQ(fromFile.ExitCode, 0) << fromFile.Err;
  EXPECT_EQ(fromInput.ExitCode, 0) << fromInput.Err;
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{raw, "<Y type=\"ReadCard\"/>"}));
}

TEST(DoorlockClientTest, NoServiceMeansNoReply) {
  std::string port;
  {
    // Started only to learn a port that was free a moment ago. It is gone at the end of the block,
    // before the client tries to connect.
    TCannedServer gone(Reply("200", "读卡成功", "1"));
    port = gone.Port();
  }
  const TRun run = RunClient({"--port", port, "read"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("no reply"), std::string::npos) << run.Err;
}

// Another loopback address stands for another front desk.
TEST(DoorlockClientTest, SourceIsTheAddressTheServiceSees) {
  TCannedServer server(Reply("200", "读卡成功", "1"), "127.0.0.2");

  const TRun fromSecond = RunClient({"--port", server.Port(), "--source", "127.0.0.2", "read"});
  const TRun fromFirst = RunClient({"--port", server.Port(), "read"});
  const TRun notLocal = RunClient({"--port", server.Port(), "--source", "192.0.2.1", "read"});

  EXPECT_EQ(fromSecond.ExitCode, 0) << fromSecond.Err;
  EXPECT_EQ(fromFirst.ExitCode, 2);
  // Closed unread: an end of file, or a reset when the request had arrived.
  EXPECT_NE(fromFirst.Err.find("no reply: the "), std::string::npos) << fromFirst.Err;
  EXPECT_EQ(notLocal.ExitCode, 2);
  EXPECT_NE(notLocal.Err.find("cannot connect from 192.0.2.1"), std::string::npos) << notLocal.Err;
  // Three runs but one request: the refused client's was never handed to the handler, and the last
  // client never connected.
  EXPECT_EQ(server.Requests(),
            std::vector<std::string>{R"(<DoorRequest type="ReadCard"></DoorRequest>)"});
}

TEST(DoorlockClientTest, SilentServiceTimesOutInsteadOfHanging) {
  // A listening socket that never accepts: the connection completes, no reply ever comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname reads it back into the same
  // structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The backlog lets the kernel complete the connection although nothing calls accept.
  ASSERT_EQ(::listen(listener, 4), 0);
  // Must hold the buffer's size going in; getsockname overwrites it with the size used.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  // The port is in network byte order and is converted before it is printed. One second keeps the
  // test short, and the same number must appear in the error text.
  const TRun run =
      RunClient({"--timeout", "1", "--port", std::to_string(ntohs(address.sin_port)), "erase"});
  ::close(listener);

  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("no reply within 1 seconds"), std::string::npos) << run.Err;
}

// No server is started, as the arguments alone should decide the outcome. The reason must be on
// standard error, with nothing on standard output that a calling script could take for a reply.
TEST(DoorlockClientTest, UsageErrorsExitWithTwoAndSayWhy) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Message;
  };
  // Messages are matched as parts of the error text, so an entry may give just the beginning, as
  // for "88x", where the range is left out.
  const std::vector<TCase> cases = {
      {{}, "no command given"},
      {{"format"}, "unknown command format"},
      {{"read", "--bogus"}, "unknown option --bogus"},
      {{"--port", "0", "read"}, "--port must be a whole number from 1 to 65535"},
      {{"--port", "88x", "read"}, "--port must be a whole number"},
      {{"--timeout", "0", "read"}, "--timeout must be a whole number"},
      {{"issue", "--building", "1", "--floor", "2", "--room", "3", "--checkin", "2024-05-03"},
       "issue needs --checkout"},
      {{"issue", "--building", "1", "--floor", "2", "--room", "3", "--checkin", "2024-05-03",
        "--checkout", "2024-05-04", "--guest", "\xF0\x9F\x98\x80"},
       "--guest must be UTF-8 text"},
      {{"read", "--room", "1"}, "--room belongs to issue"},
      {{"send"}, "send needs one FILE"},
      {{"read", "--port"}, "--port needs a value"},
      {{"--source", "localhost", "read"}, "--source must be an IPv4 address"},
  };
  for (const TCase& c : cases) {
    const TRun run = RunClient(c.Args);
    EXPECT_EQ(run.ExitCode, 2) << c.Message;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << run.Out;
  }
}

// Help that was asked for is a success: exit code 0 and the text on standard output, unlike the
// usage errors above.
TEST(DoorlockClientTest, HelpShowsExamples) {
  const TRun run = RunClient({"--help"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Out.find("Examples:"), std::string::npos);
  EXPECT_NE(run.Out.find("doorlock-client issue --building"), std::string::npos);
}

}  // namespace
