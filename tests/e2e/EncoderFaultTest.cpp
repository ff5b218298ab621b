// Encoder faults as a site meets them: no encoder library, the encoder unplugged, a hotel code that
// is no number, a client that leaves before its card is written.
#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"

namespace {

using TLines = std::vector<std::string>;
using TRows = std::vector<std::vector<std::string>>;

bool Contains(const TLines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool ContainsPart(const TLines& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

std::size_t Count(const TLines& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// True when the loader would find an encoder library without the program directory's copy.
bool EncoderLibraryOnLoaderPath() {
  void* handle = dlopen("libV9rf.so", RTLD_LAZY | RTLD_LOCAL);
  if (handle != nullptr) {
    dlclose(handle);
  }
  return handle != nullptr;
}

}  // namespace

TEST(EncoderFaultTest, WithoutTheEncoderLibraryEveryCardOperationFailsWithItsCauseInTheLog) {
  if (EncoderLibraryOnLoaderPath()) {
    GTEST_SKIP() << "an encoder library is installed on this machine's loader path";
  }
  TDoorlockSite site({.EncoderLibrary = false, .DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  const TToolRun issued = site.IssueCard("08");
  EXPECT_EQ(issued.ExitCode, 1) << issued.Output;
  EXPECT_NE(issued.Output.find("ResultMessage: 发卡失败\nCardNo:        0\n"), std::string::npos)
      << issued.Output;
  EXPECT_EQ(site.Client({"read"}).ExitCode, 1);
  const TToolRun erased = site.Client({"erase"});
  EXPECT_EQ(erased.ExitCode, 1) << erased.Output;
  EXPECT_NE(erased.Output.find("ResultMessage: 注销卡失败 \n"), std::string::npos) << erased.Output;

  // The loader's own words name the missing file, then each operation's failure.
  const TLines log = site.LogEntries();
  EXPECT_TRUE(ContainsPart(log, site.Dir().File("libV9rf.so"))) << ::testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, "发卡失败发卡器没有连接！")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, "读卡失败发卡器没有连接！")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, "注销卡失败")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, "房间(08)发卡失败"));
  EXPECT_EQ(Count(log, "完成一次操作"), 3U);
  // The attempt is on record, without a card number.
  EXPECT_EQ(site.Query("SELECT RoomNo, CardNo FROM T_IssueCardRecord"), (TRows{{"000108", "0"}}));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(EncoderFaultTest, UnpluggedEncoderFailsEachRequestAndServesAgainOncePluggedIn) {
  TDoorlockSite site;
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  ASSERT_EQ(site.Sim({"unplug"}).ExitCode, 0);

  const TToolRun failed = site.IssueCard("08");
  EXPECT_EQ(failed.ExitCode, 1) << failed.Output;
  EXPECT_EQ(site.Client({"read"}).ExitCode, 1);
  TLines log = site.LogEntries();
  EXPECT_TRUE(Contains(log, "发卡失败发卡器没有连接！")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, "读卡失败发卡器没有连接！")) << ::testing::PrintToString(log);
  // The write was attempted, so its two counter steps stay taken.
  EXPECT_EQ(site.CurrentCardNo(), 3);
  EXPECT_EQ(site.Journal().back(), "GetGuestCardinfoA hotel=1 status=-1");

  ASSERT_EQ(site.Sim({"plug"}).ExitCode, 0);
  const TToolRun issued = site.IssueCard("08");
  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  EXPECT_NE(issued.Output.find("CardNo:        1\n"), std::string::npos) << issued.Output;
  EXPECT_EQ(site.CurrentCardNo(), 5);
  log = site.LogEntries();
  EXPECT_TRUE(Contains(log, "发卡成功,卡号为:1")) << ::testing::PrintToString(log);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(EncoderFaultTest, HotelCodeThatIsNoNumberEndsEachRequestWithoutReplyOrEncoderCall) {
  TDoorlockSite site({.DoorlockOptionLines = {"HotelId=HOTEL-1", "SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  const std::string optionsBefore = site.Dir().Read("Option.ini");

  for (const TToolRun& run :
       {site.IssueCard("08"), site.Client({"read"}), site.Client({"erase"})}) {
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
  }

  EXPECT_EQ(site.Dir().Read("Option.ini"), optionsBefore);
  EXPECT_EQ(site.Journal(), TLines{});
  // The hotel code is read before anything reaches the encoder: no card, a known outcome. The
  // record written ahead says so, and adds no line of its own to the request's.
  EXPECT_EQ(site.Query("SELECT RoomNo, CardNo, RecordState FROM T_IssueCardRecord"),
            (TRows{{"000108", "0", "failed"}}));
  const TLines log = site.LogEntries();
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("发卡记录"), std::string::npos) << line;
  }
  EXPECT_EQ(Count(log, "执行操作->"), 3U);
  EXPECT_EQ(Count(log, "完成一次操作"), 0U) << ::testing::PrintToString(log);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(EncoderFaultTest, ClientLeavingDuringItsCardWriteStillGetsItWrittenAndRecorded) {
  TDoorlockSite site({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  ASSERT_EQ(site.Sim({"insert", "0000ABCD"}).ExitCode, 0);
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  const std::string request =
      "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R-9</RegisterId>"
      "<BuildingCode>00</BuildingCode><FloorCode>02</FloorCode><RoomNo>09</RoomNo>"
      "<GuestName>李四</GuestName><CheckInDate>2024-03-05</CheckInDate><CheckInTime>14:00"
      "</CheckInTime><CheckOutDate>2024-03-06</CheckOutDate><CheckOutTime>11:30</CheckOutTime>"
      "<IsCopy>0</IsCopy></DoorRequest>";
  TOpenRequest client(site.Port(), request + std::string(1, '\0'));
  ASSERT_TRUE(client.Connected());
  // Its turn has come once the encoder is writing: leaving now no longer stops the request.
  ASSERT_TRUE(TDoorlockSite::WaitUntil([&] { return !site.Journal().empty(); }));
  client.HangUp();

  ASSERT_TRUE(TDoorlockSite::WaitUntil([&] { return Contains(site.LogEntries(), "完成一次操作"); }))
      << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.RequestLogEntries(),
            (TLines{"收到消息: \r\n" + request, "执行操作->", "发卡成功,卡号为:43981",
                    "房间(09)发卡成功", "完成一次操作"}));
  EXPECT_EQ(site.Journal(), (TLines{"GetGuestCardinfoA hotel=1 status=-2",
                                    "WriteGuestCardA hotel=1 seq=3 arg3=0 llock=0 "
                                    "end=2403061130 room=09",
                                    "GetGuestCardinfoA hotel=1 status=0", "Buzzer arg=20"}));
  EXPECT_EQ(site.CurrentCardNo(), 3);
  EXPECT_EQ(site.Query("SELECT RegisterId, CardNo, RoomNo, GuestName FROM T_IssueCardRecord"),
            (TRows{{"R-9", "43981", "000209", "李四"}}));

  // The next client is served as usual.
  const TToolRun read = site.Client({"read"});
  EXPECT_EQ(read.ExitCode, 0) << read.Output;
  EXPECT_NE(read.Output.find("CardNo:        43981\n"), std::string::npos) << read.Output;
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(EncoderFaultTest, WriteTheEncoderRefusesOverAnEarlierGuestsCardFailsAndLeavesThatCard) {
  TDoorlockSite site({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);
  // The encoder cannot write this card, and reading it back finds the earlier guest's card.
  ASSERT_EQ(site.Sim({"protect"}).ExitCode, 0);

  const TToolRun refused = site.IssueCard("09");

  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_NE(refused.Output.find("ResultMessage: 发卡失败\nCardNo:        0\n"), std::string::npos)
      << refused.Output;
  const TLines log = site.LogEntries();
  EXPECT_TRUE(Contains(log, "发卡失败未知错误-4")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, "房间(09)发卡失败")) << ::testing::PrintToString(log);
  EXPECT_EQ(site.Query("SELECT RoomNo, CardNo, RecordState FROM T_IssueCardRecord ORDER BY RoomNo"),
            (TRows{{"000108", "1", "written"}, {"000109", "0", "failed"}}));
  const TLines journal = site.Journal();
  EXPECT_EQ(TLines(journal.end() - 3, journal.end()),
            (TLines{"GetGuestCardinfoA hotel=1 status=0",
                    "WriteGuestCardA hotel=1 seq=5 arg3=0 llock=0 end=2403071200 room=09",
                    "GetGuestCardinfoA hotel=1 status=0"}));
  EXPECT_NE(site.Sim({"status"}).Output.find("Room: 08\n"), std::string::npos);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// The encoder unplugged for the read before the write and for the write, plugged in before the
// read-back: the earlier guest's card is read back, and it is not this card.
TEST(EncoderFaultTest, EncoderPluggedInDuringTheWriteLeavesTheEarlierCardAndFails) {
  TDoorlockSite site({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);
  ASSERT_EQ(site.Sim({"unplug"}).ExitCode, 0);

  TToolRun issued;
  std::thread desk([&] { issued = site.IssueCard("09"); });
  // The write has been refused; the driver waits before its read-back.
  const bool wrote =
      TDoorlockSite::WaitUntil([&] { return ContainsPart(site.Journal(), "room=09"); });
  site.Sim({"plug"});
  desk.join();
  ASSERT_TRUE(wrote);

  EXPECT_EQ(issued.ExitCode, 1) << issued.Output;
  const TLines log = site.LogEntries();
  EXPECT_TRUE(Contains(log, "发卡失败发卡器没有连接！")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Contains(log, "房间(09)发卡失败")) << ::testing::PrintToString(log);
  EXPECT_EQ(site.Query("SELECT RoomNo, CardNo, RecordState FROM T_IssueCardRecord ORDER BY RoomNo"),
            (TRows{{"000108", "1", "written"}, {"000109", "0", "failed"}}));
  EXPECT_NE(site.Sim({"status"}).Output.find("Room: 08\n"), std::string::npos);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// A room text longer than the library can carry is a failed card before the counter moves and
// before anything reaches the encoder.
TEST(EncoderFaultTest, RoomTextOverTheLimitFailsTheCardBeforeTheCounterMoves) {
  TDoorlockSite site({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  const std::string optionsBefore = site.Dir().Read("Option.ini");

  const TToolRun refused = site.IssueCard(std::string(5000, '9'));

  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_NE(refused.Output.find("ResultMessage: 发卡失败\nCardNo:        0\n"), std::string::npos)
      << refused.Output;
  EXPECT_TRUE(
      Contains(site.LogEntries(), "房号过长：RoomNo 有 5000 字节，编码器库最多接受 128 字节"))
      << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.Query("SELECT length(RoomNo), RecordState FROM T_IssueCardRecord"),
            (TRows{{"5004", "failed"}}));
  EXPECT_EQ(site.Dir().Read("Option.ini"), optionsBefore);
  EXPECT_EQ(site.Journal(), TLines{});
  // The counter moves from where it was for the next card.
  EXPECT_EQ(site.IssueCard("08").ExitCode, 0);
  EXPECT_EQ(site.CurrentCardNo(), 3);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}
