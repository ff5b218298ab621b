#include "store/LogFileUnit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "tests/support/TempDir.h"

namespace {

class LogFileTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  std::string Path = Dir.File("20080503.LOG");
};

const std::regex Stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");

// Splits at CR LF; the file must end in one.
std::vector<std::string> Entries(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the file does not end in CR LF";
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST_F(LogFileTest, ConstructionTouchesNoFile) {
  const TLogFile log(Path);
  EXPECT_EQ(log.FileName(), Path);
  EXPECT_FALSE(Dir.Exists("20080503.LOG"));
}

TEST_F(LogFileTest, EntryIsStampTextAndCrLfInGbk) {
  TLogFile log(Path);
  const std::string before = FormatStamp(Now());
  log.WriteLog("发卡成功 room 0101");
  const std::string after = FormatStamp(Now());

  const std::string bytes = Dir.Read("20080503.LOG");
  ASSERT_EQ(bytes.size(), 20u + 18u + 2u);
  const std::string stamp = bytes.substr(0, 19);
  EXPECT_TRUE(std::regex_match(bytes.substr(0, 20), Stamp)) << bytes;
  EXPECT_LE(before, stamp);
  EXPECT_GE(after, stamp);
  EXPECT_EQ(bytes.substr(19), " \xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6 room 0101\r\n");
}

TEST_F(LogFileTest, EmptyTextWritesTheStampAndItsBlank) {
  TLogFile log(Path);
  log.WriteLog("");
  const std::string bytes = Dir.Read("20080503.LOG");
  ASSERT_EQ(bytes.size(), 22u);
  EXPECT_TRUE(std::regex_match(bytes.substr(0, 20), Stamp)) << bytes;
  EXPECT_EQ(bytes.substr(20), "\r\n");
}

// Values from a request (CR LF from "&#13;&#10;") and bytes from the wire (NUL, an escape sequence)
// can neither start a line that looks stamped nor make the file binary; ordinary text is kept.
TEST_F(LogFileTest, OneLineEntriesStayOneLineOfText) {
  struct Case {
    std::string text;
    std::string written;  // after the stamp, GBK
  };
  const std::vector<Case> cases = {
      {"房间(08\r\n2024-03-05 14:02:13 房间(09)发卡成功",
       "\xB7\xBF\xBC\xE4(08\\r\\n2024-03-05 14:02:13 \xB7\xBF\xBC\xE4(09)\xB7\xA2\xBF\xA8"
       "\xB3\xC9\xB9\xA6"},
      {"lone\rCR lone\nLF", "lone\\rCR lone\\nLF"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1B[31mred\x1B[0m \x07\x08\x7F", "\\x1B[31mred\\x1B[0m \\x07\\x08\\x7F"},
      {"tab\there, C:\\LOG\\x41 kept", "tab\there, C:\\LOG\\x41 kept"},
  };
  TLogFile log(Path);
  for (const auto& c : cases) {
    log.WriteLog(c.text);
  }
  const std::vector<std::string> lines = Entries(Dir.Read("20080503.LOG"));
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i].substr(0, 20), Stamp)) << lines[i];
    EXPECT_EQ(lines[i].substr(20), cases[i].written) << i;
  }
}

// The received request is folded: every line after the stamped one begins with a TAB, so a
// request cannot forge an entry, whatever line breaks it carries. Other control characters in it
// are still written as text.
TEST_F(LogFileTest, ReceivedRequestIsFoldedSoItCannotForgeAnEntry) {
  struct Case {
    std::string request;
    std::string written;  // after the stamp and the heading "Request:"
  };
  const std::string forged = "2026-12-16 18:04:36 forged";
  const std::vector<Case> cases = {
      {"<Door type=\"ReadCard\"/>", "\r\n\t<Door type=\"ReadCard\"/>\r\n"},
      {"<a>\r\n" + forged + "</a>", "\r\n\t<a>\r\n\t" + forged + "</a>\r\n"},
      {"<a>\r" + forged + "\n" + forged, "\r\n\t<a>\r\n\t" + forged + "\r\n\t" + forged + "\r\n"},
      {"<a>\n\t<Room>\x1B[2J\x01</Room></a>\r\n",
       "\r\n\t<a>\r\n\t\t<Room>\\x1B[2J\\x01</Room></a>\r\n\t\r\n"},
      {"", "\r\n\t\r\n"},
  };
  for (const Case& c : cases) {
    TLogFile log(Path);
    log.WriteLogRequest("Request:", c.request);
    const std::string bytes = Dir.Read("20080503.LOG");
    std::filesystem::remove(Path);
    ASSERT_GE(bytes.size(), 20u);
    EXPECT_TRUE(std::regex_match(bytes.substr(0, 20), Stamp)) << bytes;
    EXPECT_EQ(bytes.substr(20), "Request:" + c.written);
    // No line but the first begins without a TAB.
    for (std::size_t at = bytes.find("\r\n"); at + 2 < bytes.size();
         at = bytes.find("\r\n", at + 2)) {
      EXPECT_EQ(bytes[at + 2], '\t') << bytes;
    }
  }
}

// A notice that falls due while a request's block is open (the encoder host's hello, a refusal)
// waits for the block's end; between requests it is written at once.
TEST_F(LogFileTest, NoticesNeverCutARequestsBlockInTwo) {
  TLogFile log(Path);
  log.WriteNotice("notice between requests");
  log.WriteLogRequest("收到消息: ", "<DoorRequest type=\"ReadCard\"/>");
  log.WriteNotice("notice during a card");
  log.WriteLog("执行操作->");
  log.WriteNotice("another notice during it");
  log.WriteLog("完成一次操作");
  log.EndRequest();
  log.WriteNotice("notice after it");

  std::vector<std::string> texts;
  for (const std::string& entry : Entries(Dir.Read("20080503.LOG"))) {
    texts.push_back(entry.starts_with("\t") ? entry : AnsiToUtf8(entry.substr(20)));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"notice between requests",
                                             "收到消息: ", "\t<DoorRequest type=\"ReadCard\"/>",
                                             "执行操作->", "完成一次操作", "notice during a card",
                                             "another notice during it", "notice after it"}));
}

// The limit counts what the day's file already holds, earlier runs included; past it only the
// received requests are cut, never inside a character, and the note comes once.
TEST_F(LogFileTest, PastTheDailyLimitRequestsAreWrittenShortAndOtherEntriesWhole) {
  const std::string morning = "2008-05-03 08:00:00 " + std::string(978, 'x') + "\r\n";
  Dir.Write("20080503.LOG", morning);
  std::string large = "<DoorRequest type=\"QueryCard\">";
  for (int i = 0; i < 1000; ++i) {
    large += "中";
  }
  const std::string cardLine = "发卡成功,卡号为:" + std::string(3000, '7');
  TLogFile log(Path);
  log.SetDailyLimit(2000);

  log.WriteLogRequest("收到消息: ", "<DoorRequest type=\"ReadCard\"/>");
  log.WriteLogRequest("收到消息: ", large);  // begins below the limit: whole
  log.WriteLogRequest("收到消息: ", large);
  log.WriteLog(cardLine);
  log.WriteLogRequest("收到消息: ", "<DoorRequest type=\"ReadCard\"/>");

  std::string head = "<DoorRequest type=\"QueryCard\">";
  for (int i = 0; i < 23; ++i) {
    head += "中";  // 30 + 23 * 3 bytes: the next character would pass 100 bytes
  }
  const std::vector<std::string> expected = {
      "收到消息: ",
      "<DoorRequest type=\"ReadCard\"/>",
      "收到消息: ",
      large,
      TLogFile::LimitReachedText,
      "收到消息: ",
      head + "...(共3030字节)",
      cardLine,
      "收到消息: ",
      "<DoorRequest type=\"ReadCard\"/>...(共30字节)",
  };
  const std::string bytes = Dir.Read("20080503.LOG");
  ASSERT_TRUE(bytes.starts_with(morning));
  std::vector<std::string> lines = Entries(AnsiToUtf8(bytes.substr(morning.size())));
  for (std::string& line : lines) {
    if (std::regex_search(line, Stamp, std::regex_constants::match_continuous)) {
      line = line.substr(20);
    } else if (line.starts_with('\t')) {
      line = line.substr(1);
    }
  }
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i] == expected[i]) << i << ": " << lines[i].substr(0, 120);
  }
}

// A long run's log rolls over at midnight: each entry goes to the file of its day, but a request's
// block stays in the file it began in, and the daily limit counts per calendar day.
TEST_F(LogFileTest, ADailyLogRollsOverAtMidnightKeepingEachRequestBlockInOneFile) {
  TDateTime now = EncodeDateTime({2008, 5, 3, 23, 59, 59, 0});
  const auto log = TLogFile::Daily(Dir.File(""), [&now] { return now; });
  log->SetDailyLimit(150);
  struct TStep {
    TDateTime At;
    std::string Entry;  // "R" + text: a received request; "E": the block's end
  };
  const TDateTime late = EncodeDateTime({2008, 5, 3, 23, 59, 59, 500});
  const TDateTime early = EncodeDateTime({2008, 5, 4, 0, 0, 1, 0});
  const std::vector<TStep> steps = {
      {now, "Rfirst " + std::string(120, 'x')},
      {late, "still the 3rd"},
      {early, "block begun on the 3rd"},
      {early, "E"},
      {early, "outside a block: the 4th"},
      {early, "Rsecond"},
      {early, "E"},
  };
  for (const TStep& step : steps) {
    now = step.At;
    if (step.Entry == "E") {
      log->EndRequest();
    } else if (step.Entry.starts_with('R')) {
      log->WriteLogRequest("Request:", step.Entry.substr(1));
    } else {
      log->WriteLog(step.Entry);
    }
  }
  EXPECT_EQ(log->FileName(), Dir.File("20080504.LOG"));
  const auto lines = [this](const std::string& name) {
    std::vector<std::string> texts;
    for (const std::string& line : Entries(Dir.Read(name))) {
      texts.push_back(line.starts_with('\t') ? line : line.substr(20));
    }
    return texts;
  };
  EXPECT_EQ(lines("20080503.LOG"),
            (std::vector<std::string>{"Request:", "\tfirst " + std::string(120, 'x'),
                                      "still the 3rd", "block begun on the 3rd"}));
  // The 3rd's file is past the limit; the 4th's is not.
  EXPECT_EQ(lines("20080504.LOG"),
            (std::vector<std::string>{"outside a block: the 4th", "Request:", "\tsecond"}));
}

// The file stays open between entries, but an entry never goes to a file that is no longer the
// one at the day's path: a log moved away or removed is started anew at its path.
TEST_F(LogFileTest, ALogMovedOrRemovedBetweenEntriesIsStartedAnew) {
  TLogFile log(Path);
  log.WriteLog("first");
  std::filesystem::rename(Path, Dir.File("moved.LOG"));
  log.WriteLog("second");
  std::filesystem::remove(Path);
  log.WriteLog("third");
  const std::vector<std::string> moved = Entries(Dir.Read("moved.LOG"));
  const std::vector<std::string> current = Entries(Dir.Read("20080503.LOG"));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].substr(20), "first");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].substr(20), "third");
}

TEST_F(LogFileTest, EarlierRunsOfTheDayAreContinued) {
  Dir.Write("20080503.LOG", "2008-05-03 08:00:00 from the morning run\r\n");
  TLogFile(Path).WriteLog("first");
  TLogFile(Path).WriteLog("second");
  const std::vector<std::string> lines = Entries(Dir.Read("20080503.LOG"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2008-05-03 08:00:00 from the morning run");
  EXPECT_EQ(lines[1].substr(20), "first");
  EXPECT_EQ(lines[2].substr(20), "second");
}

TEST_F(LogFileTest, ConcurrentWritersLoseAndInterleaveNothing) {
  TLogFile log(Path);
  constexpr int Threads = 8;
  constexpr int Lines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < Lines; ++i) {
        log.WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  const std::vector<std::string> lines = Entries(Dir.Read("20080503.LOG"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(Threads * Lines));
  const std::regex entry(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d thread (\d) line (\d+))");
  std::map<int, int> nextLine;
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), nextLine[thread]++) << line;
  }
  for (int t = 0; t < Threads; ++t) {
    EXPECT_EQ(nextLine[t], Lines) << t;
  }
}

TEST_F(LogFileTest, UnwritableLocationIsQuiet) {
  std::filesystem::create_directory(Dir.File("AFolder.LOG"));
  const std::vector<std::string> paths = {Dir.File("gone/20080503.LOG"), Dir.File("AFolder.LOG")};
  for (const auto& path : paths) {
    TLogFile log(path);
    EXPECT_NO_THROW(log.WriteLog("lost"));
  }
  EXPECT_FALSE(std::filesystem::exists(Dir.File("gone")));
  EXPECT_TRUE(std::filesystem::is_empty(Dir.File("AFolder.LOG")));
}

// A link put in place of the log, whether it leads to a file or nowhere, is never written through.
TEST_F(LogFileTest, LinkInPlaceOfTheLogIsNotFollowed) {
  Dir.Write("Option.ini", "[SysOption]\r\n");
  for (const std::string target : {"Option.ini", "nowhere"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(Path);
    std::filesystem::create_symlink(Dir.File(target), Path);
    TLogFile(Path).WriteLog("lost");
    EXPECT_TRUE(std::filesystem::is_symlink(Path));
  }
  EXPECT_EQ(Dir.Read("Option.ini"), "[SysOption]\r\n");
  EXPECT_FALSE(Dir.Exists("nowhere"));
}

// A FIFO in place of the log neither holds the writer (no reader: the old open waited for one)
// nor takes the entry (a reader waiting on it).
TEST_F(LogFileTest, FifoInPlaceOfTheLogNeitherBlocksNorTakesTheEntry) {
  ASSERT_EQ(::mkfifo(Path.c_str(), 0644), 0) << std::strerror(errno);
  TLogFile log(Path);

  auto written = std::async(std::launch::async, [&log] { log.WriteLog("to nobody"); });
  if (written.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "WriteLog waits for a reader of the FIFO";
    // A reader lets the waiting open through, so the test can end.
    const int release = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    written.wait();
    ::close(release);
  }

  const int reader = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  log.WriteLog("to the reader");
  char buffer[256];
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "the entry went into the FIFO";
  ::close(reader);
}

TEST_F(LogFileTest, GlobalWriteLogGoesThroughTheSharedObject) {
  ::WriteLog("nobody listens");  // no shared object yet: nothing happens
  ::WriteLogRequest("nobody", "listens");
  LogFile = std::make_unique<TLogFile>(Path);
  ::WriteLog("shared\r\n");
  ::WriteLogRequest("shared", "lines");
  LogFile.reset();
  const std::vector<std::string> lines = Entries(Dir.Read("20080503.LOG"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(20), "shared\\r\\n");
  EXPECT_EQ(lines[1].substr(20), "shared");
  EXPECT_EQ(lines[2], "\tlines");
}

}  // namespace
