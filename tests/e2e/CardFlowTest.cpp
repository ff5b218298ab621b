// A front desk issues, reads and erases a card on the running program with the encoder simulator,
// and sends requests the program must refuse.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"

using namespace std::chrono_literals;

namespace {

using TRows = std::vector<std::vector<std::string>>;
using TLines = std::vector<std::string>;

const std::string Terminator(1, '\0');

// The log entries of the last request: from its "收到消息: " entry to the end of the log.
TLines LastBlock(const TDoorlockSite& site) {
  const TLines entries = site.RequestLogEntries();
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (entries[i].starts_with("收到消息: \r\n")) {
      return TLines(entries.begin() + static_cast<std::ptrdiff_t>(i), entries.end());
    }
  }
  return {};
}

// The "IssueCard" request doorlock-client sends for room 08 of building 00, floor 01.
std::string ClientIssueRequest() {
  return "<DoorRequest type=\"IssueCard\"><RequestID></RequestID><RegisterId>R-08</RegisterId>"
         "<BuildingCode>00</BuildingCode><FloorCode>01</FloorCode><RoomNo>08</RoomNo>"
         "<GuestName>张三</GuestName><CheckInDate>2024-03-05</CheckInDate>"
         "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2024-03-07</CheckOutDate>"
         "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>";
}

std::string Reply(const std::string& code, const std::string& message, const std::string& cardNo) {
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
         "</CardNo></DoorResponse>" + Terminator;
}

}  // namespace

TEST(CardFlowTest, IssuedCardIsWrittenReadBackThenReadErasedAndNoLongerRead) {
  TDoorlockSite site({.DoorlockOptionLines = {"HotelId=0x2A", "LLock=1", "UseNativeDoorlockDb=1",
                                              "SaveDoorlockRecord=1"}});
  ASSERT_EQ(site.Sim({"insert", "1234ABCD"}).ExitCode, 0);
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  const std::string serial = "305441741";  // 0x1234ABCD

  const TToolRun issued = site.IssueCard("08");
  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  EXPECT_NE(issued.Output.find("ResultMessage: 发卡成功\nCardNo:        " + serial + "\n"),
            std::string::npos)
      << issued.Output;
  // From a fresh counter of 1: 2 is saved, then 3, and 3 goes to the card.
  // The card is read once before the write (a blank card reads -2), then written and read back.
  EXPECT_EQ(site.Journal(), (TLines{"GetGuestCardinfoA hotel=42 status=-2",
                                    "WriteGuestCardA hotel=42 seq=3 arg3=0 llock=1 "
                                    "end=2403071200 room=08",
                                    "GetGuestCardinfoA hotel=42 status=0", "Buzzer arg=20"}));
  EXPECT_EQ(site.CurrentCardNo(), 3);
  EXPECT_NE(site.Dir().Read("Option.ini").find("CurrentCardNo=3\r\n"), std::string::npos);
  EXPECT_EQ(LastBlock(site), (TLines{"收到消息: \r\n" + ClientIssueRequest(), "执行操作->",
                                     "发卡成功,卡号为:" + serial, "新建房间000108",
                                     "房间(08)发卡成功", "完成一次操作"}));
  EXPECT_EQ(site.Query("SELECT RegisterId, CardNo, RoomNo, CardType, CheckInTime, CheckOutTime,"
                       " IsCopy, GuestName FROM T_IssueCardRecord"),
            (TRows{{"R-08", serial, "000108", "1", "2024-03-05 14:00:00.000",
                    "2024-03-07 12:00:00.000", "0", "张三"}}));
  // The room keeps the start of its first card, for duplicate cards of the stay.
  EXPECT_EQ(site.Query("SELECT r.RoomNo FROM T_Room r JOIN T_IssueCardRecord c"
                       " ON r.LastCheckInTime = c.LastCheckInTime"),
            (TRows{{"000108"}}));

  const TToolRun read = site.Client({"read"});
  EXPECT_EQ(read.ExitCode, 0) << read.Output;
  EXPECT_NE(read.Output.find("CardNo:        " + serial + "\n"), std::string::npos) << read.Output;
  EXPECT_EQ(LastBlock(site),
            (TLines{"收到消息: \r\n<DoorRequest type=\"ReadCard\"></DoorRequest>", "执行操作->",
                    "读卡成功,卡号为:" + serial, "读卡成功，卡号为：" + serial, "完成一次操作"}));

  // The erase message keeps its trailing blank on the wire.
  const TExchangeOutcome erased =
      ExchangeOutcome(site.Port(), "<DoorRequest type=\"EraseCard\"/>" + Terminator, 60s);
  EXPECT_TRUE(erased.Closed);
  EXPECT_EQ(erased.Reply, Reply("200", "注销卡成功 ", "0"));
  EXPECT_EQ(site.Journal().back(), "Buzzer arg=20");
  EXPECT_EQ(site.Journal().end()[-2], "CardEraseA hotel=42 status=0");

  const TToolRun readAgain = site.Client({"read"});
  EXPECT_EQ(readAgain.ExitCode, 1) << readAgain.Output;
  EXPECT_NE(
      readAgain.Output.find("ResultCode:    500\nResultMessage: 读卡失败\nCardNo:        0\n"),
      std::string::npos)
      << readAgain.Output;
  EXPECT_EQ(LastBlock(site),
            (TLines{"收到消息: \r\n<DoorRequest type=\"ReadCard\"></DoorRequest>", "执行操作->",
                    "读卡失败没有找到可用的卡片！", "读卡失败", "完成一次操作"}));
  EXPECT_EQ(site.Journal().back(), "GetGuestCardinfoA hotel=42 status=-2");
  EXPECT_EQ(site.CurrentCardNo(), 3);

  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

namespace {

// An "IssueCard"-like request: the root's type attribute and the values of positions 1 to 10
// (fewer when a case leaves some out). Position 0 is the empty request id.
std::string IssueLike(const std::string& type, const TLines& values) {
  std::string xml = "<DoorRequest type=\"" + type + "\"><RequestID/>";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "V" + std::to_string(i + 1);
    xml += "<" + name + ">" + values[i] + "</" + name + ">";
  }
  return xml + "</DoorRequest>";
}

TLines GoodValues() {
  return {"R-1", "00", "01", "08", "张三", "2024-03-05", "14:00:00", "2024-03-07", "12:00:00", "1"};
}

struct TRefusedCase {
  std::string Name;
  std::string Request;  // the text before the terminator
  // The log entries after the request's own entry.
  TLines LinesAfterRequest;
  // What the log's request entry holds: the request itself, or nothing when it did not decode.
  bool Decodes = true;
};

std::vector<TRefusedCase> RefusedCases() {
  TLines tenChildren = GoodValues();
  tenChildren.pop_back();
  TLines badDate = GoodValues();
  badDate[7] = "2024-13-07";
  TLines fourByteName = GoodValues();
  fourByteName[4] = "\xF0\x9F\x98\x80";
  const TLines handledNoOperation = {"执行操作->", "完成一次操作"};
  // An IssueCard that fails while its values are read ends without "完成一次操作".
  const TLines endsAtValues = {"执行操作->"};
  return {
      {"InvalidUtf8", "<DoorRequest type=\"ReadCard\">\xE4<x/></DoorRequest>", {}, false},
      {"FourByteSequence", IssueLike("IssueCard", fourByteName), {}, false},
      {"MalformedXml", "<DoorRequest type=\"IssueCard\"><RoomNo>08</DoorRequest>", {}},
      {"UnknownType", IssueLike("WriteCard", GoodValues()), handledNoOperation},
      {"LowerCaseType", IssueLike("issuecard", GoodValues()), handledNoOperation},
      {"TenChildren", IssueLike("IssueCard", tenChildren), endsAtValues},
      {"UnreadableDate", IssueLike("IssueCard", badDate), endsAtValues},
  };
}

}  // namespace

TEST(CardFlowTest, RefusedRequestsGetNoReplyReachNoEncoderAndStoreNothing) {
  TDoorlockSite site({.DoorlockOptionLines = {"UseNativeDoorlockDb=1", "SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  const std::string optionsBefore = site.Dir().Read("Option.ini");

  for (const TRefusedCase& refused : RefusedCases()) {
    SCOPED_TRACE(refused.Name);
    const TExchangeOutcome outcome =
        ExchangeOutcome(site.Port(), refused.Request + Terminator, TDoorlockSite::HangGuard);
    EXPECT_TRUE(outcome.Connected);
    EXPECT_TRUE(outcome.Closed);
    EXPECT_EQ(outcome.Reply, "");

    TLines expected = {"收到消息: \r\n" + (refused.Decodes ? refused.Request : std::string())};
    expected.insert(expected.end(), refused.LinesAfterRequest.begin(),
                    refused.LinesAfterRequest.end());
    EXPECT_EQ(LastBlock(site), expected);
  }

  EXPECT_EQ(site.Journal(), TLines{});
  EXPECT_EQ(site.Dir().Read("Option.ini"), optionsBefore);
  EXPECT_EQ(site.Query("SELECT count(*) FROM T_IssueCardRecord"), (TRows{{"0"}}));
  EXPECT_EQ(site.Query("SELECT count(*) FROM T_Room"), (TRows{{"0"}}));

  // The program goes on serving.
  const TToolRun read = site.Client({"read"});
  EXPECT_EQ(read.ExitCode, 1) << read.Output;
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(CardFlowTest, EncoderLibrarySettingLoadsTheSharedObjectItNames) {
  // The simulator in a folder of its own, as a package would keep it; none beside the program.
  TDoorlockSite site(
      {.EncoderLibrary = false, .DoorlockOptionLines = {"EncoderLibrary=sim/libV9rf.so"}});
  std::filesystem::create_directory(site.Dir().File("sim"));
  std::filesystem::copy_file(std::string(DOORLOCK_BIN_DIR) + "/libV9rf.so",
                             site.Dir().File("sim/libV9rf.so"));
  ASSERT_TRUE(site.Start({"V9RF_SIM_STATE=" + site.Dir().File("V9rfSim.state")}))
      << site.ProgramOutput();

  const TToolRun issued = site.IssueCard("08");

  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  const TLines log = site.LogEntries();
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "注意：编码器库是模拟器，发出的卡是模拟的，不能开门"), 1);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}
