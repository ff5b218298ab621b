/*
 * Feeds door lock requests, as XML bytes, to the message handler and checks the four things it
 * leaves behind: the reply written to the peer, the calls on the driver, the log lines and the
 * rows in the store. Tables cover outcomes and bad requests; single tests cover field handling,
 * card start times and the record kept around a card write. Tests set the fixture's Driver,
 * SysOption, Peer and database first and then call Handle, since the handler works from that
 * shared state. Log order matters throughout, because the fake driver logs into the same list as
 * the handler.
 */
#include "service/DoorlockMessageHandlerUnit.h"

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/DoorlockRequestUnit.h"
#include "store/DbDateTimeText.h"
#include "tests/service/HandlerFixture.h"

namespace {

using TEntries = std::vector<std::string>;
using TRows = std::vector<std::vector<std::string>>;

// The defaults make a complete request for a first card, so a test changes just the field it is
// about. Building, floor and room join into the store's room key: "01", "02" and "08" give
// "010208".
struct TIssueFields {
  std::string RegisterId = "R-1001";
  std::string Building = "01";
  std::string Floor = "02";
  std::string Room = "08";
  std::string Guest = "张三";
  std::string InDate = "2024-05-03";
  std::string InTime = "14:00:00";
  std::string OutDate = "2024-05-05";
  std::string OutTime = "12:00:00";
  std::string Copy = "0";
};

// Values go in without escaping, so a test can pass "&amp;amp;", an entity or a bare "&" and
// decide itself whether the XML is well formed. The eleven children must keep this order: the
// handler reads them by position, not by name.
std::string IssueXml(const TIssueFields& f) {
  return "<DoorRequest type=\"IssueCard\"><RequestID>77</RequestID><RegisterId>" + f.RegisterId +
         "</RegisterId><BuildingCode>" + f.Building + "</BuildingCode><FloorCode>" + f.Floor +
         "</FloorCode><RoomNo>" + f.Room + "</RoomNo><GuestName>" + f.Guest +
         "</GuestName><CheckInDate>" + f.InDate + "</CheckInDate><CheckInTime>" + f.InTime +
         "</CheckInTime><CheckOutDate>" + f.OutDate + "</CheckOutDate><CheckOutTime>" + f.OutTime +
         "</CheckOutTime><IsCopy>" + f.Copy + "</IsCopy></DoorRequest>";
}

// The reply's RequestID stays empty although IssueXml sends 77. The closing NUL is added as a
// one-character string because a "\0" inside the literal would be lost when it turns into a
// std::string.
std::string Reply(const std::string& code, const std::string& message, const std::string& cardNo) {
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
         "</CardNo></DoorResponse>" + std::string(1, '\0');
}

const std::string ReadXml = R"(<DoorRequest type="ReadCard"/>)";
const std::string EraseXml = R"(<DoorRequest type="EraseCard"/>)";

class DoorlockMessageHandlerTest : public THandlerFixture {};

// ---- Outcomes -------------------------------------------------------------------------------

struct TOutcomeCase {
  // Becomes part of the test's name, so it must be unique within the table and use just letters,
  // digits and underscores, as GoogleTest requires.
  const char* Name;
  std::string Request;
  // When false, the test sets Doorlock to null; the handler must then answer 500 as for a failed
  // operation, and Result has no effect.
  bool HasDriver;
  bool Result;
  std::int64_t NewCardNo;
  // The number the driver leaves behind when the operation fails. It tells issue and read apart:
  // 55 comes back in the reply to a failed issue, but a failed read replies 0.
  std::int64_t FailureCardNo;
  std::string ExpectedReply;
  std::string OutcomeLine;
};

// Cases print as their names, so test listings stay readable.
void PrintTo(const TOutcomeCase& c, std::ostream* os) {
  *os << c.Name;
}

// Must stay below ReadXml and EraseXml: objects at namespace scope in one file are initialised in
// order of definition, and the table copies their text. An erase replies card number 0 even when
// the driver holds one, here 99.
const std::vector<TOutcomeCase> OutcomeCases = {
    {"Issued", IssueXml({}), true, true, 1234, 0, Reply("200", "发卡成功", "1234"),
     "房间(08)发卡成功"},
    {"NotIssued", IssueXml({}), true, false, 1234, 0, Reply("500", "发卡失败", "0"),
     "房间(08)发卡失败"},
    // An issue reply carries the number the driver left, a read reply only a number read.
    {"NotIssuedNumberLeft", IssueXml({}), true, false, 1234, 55, Reply("500", "发卡失败", "55"),
     "房间(08)发卡失败"},
    {"NotReadNumberLeft", ReadXml, true, false, 5678, 55, Reply("500", "读卡失败", "0"),
     "读卡失败"},
    {"IssueWithoutDriver", IssueXml({}), false, true, 1234, 0, Reply("500", "发卡失败", "0"),
     "房间(08)发卡失败"},
    {"Read", ReadXml, true, true, 5678, 0, Reply("200", "读卡成功", "5678"),
     "读卡成功，卡号为：5678"},
    {"ReadNegativeNumber", ReadXml, true, true, -42, 0, Reply("200", "读卡成功", "-42"),
     "读卡成功，卡号为：-42"},
    {"NotRead", ReadXml, true, false, 5678, 0, Reply("500", "读卡失败", "0"), "读卡失败"},
    {"ReadWithoutDriver", ReadXml, false, true, 5678, 0, Reply("500", "读卡失败", "0"), "读卡失败"},
    // The erase messages end in a blank on the wire (0x20 after the UTF-8 of the text) only.
    {"Erased", EraseXml, true, true, 99, 0,
     "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
     "\xE6\xB3\xA8\xE9\x94\x80\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F\x20</ResultMessage>"
     "<CardNo>0</CardNo></DoorResponse>" +
         std::string(1, '\0'),
     "注销卡成功"},
    {"NotErased", EraseXml, true, false, 99, 0, Reply("500", "注销卡失败 ", "0"), "注销卡失败"},
    {"EraseWithoutDriver", EraseXml, false, true, 99, 0, Reply("500", "注销卡失败 ", "0"),
     "注销卡失败"},
};

class HandlerOutcomeTest : public THandlerFixture,
                           public ::testing::WithParamInterface<TOutcomeCase> {};

// Builds the expected log block from the case: request, opening marker, the driver's line if there
// is a driver, outcome, closing marker. The whole list is compared, so an extra, missing or
// misplaced line fails the test.
TEST_P(HandlerOutcomeTest, RepliesAndLogsItsBlock) {
  const TOutcomeCase& c = GetParam();
  Driver.Result = c.Result;
  Driver.NewCardNo = c.NewCardNo;
  Driver.FailureCardNo = c.FailureCardNo;
  if (!c.HasDriver) {
    Doorlock = nullptr;
  }

  Handle(c.Request);

  EXPECT_EQ(Peer.Written, c.ExpectedReply);
  // The reply and its closing NUL must go out in a single write.
  EXPECT_EQ(Peer.Writes, 1);
  TEntries expected = {"收到消息: \r\n" + c.Request, "执行操作->"};
  if (c.HasDriver) {
    // The texts are compared whole, so whatever is neither ReadXml nor EraseXml counts as an issue
    // request. The driver's operation for that is WriteCard, although the request type is
    // IssueCard.
    const char* operation = c.Request == ReadXml    ? "ReadCard"
                            : c.Request == EraseXml ? "EraseCard"
                                                    : "WriteCard";
    expected.push_back(std::string("driver ") + operation);
  }
  expected.push_back(c.OutcomeLine);
  expected.push_back("完成一次操作");
  EXPECT_EQ(LogEntries(), expected);
}

INSTANTIATE_TEST_SUITE_P(OutcomeTable, HandlerOutcomeTest, ::testing::ValuesIn(OutcomeCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_F(DoorlockMessageHandlerTest, IssueCardPassesTheRequestValuesToTheDriver) {
  SysOption->DelayMinutes = 30;
  SysOption->DelayMinutes2 = 20;
  TIssueFields fields;
  fields.Copy = "TRUE";
  // The entity must arrive decoded and the two blanks in the middle must both survive, as the
  // expected "A&B  李" shows.
  fields.Guest = "A&amp;B  李";

  Handle(IssueXml(fields));

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  const TWriteCardCall& call = Driver.WriteCalls[0];
  EXPECT_EQ(call.RegisterId, "R-1001");
  EXPECT_EQ(call.RoomBuildingCode, "01");
  EXPECT_EQ(call.RoomFloorCode, "02");
  EXPECT_EQ(call.RoomNo, "08");
  EXPECT_EQ(call.GuestName, "A&B  李");
  // Check-in moves back by DelayMinutes, check-out forward by DelayMinutes2.
  EXPECT_EQ(DbText(call.CheckInDate), "2024-05-03 13:30:00.000");
  // The date and time arguments both carry the full moment, day and time of day together, rather
  // than one half each.
  EXPECT_EQ(call.CheckInTime, call.CheckInDate);
  EXPECT_EQ(DbText(call.CheckOutDate), "2024-05-05 12:20:00.000");
  EXPECT_EQ(call.CheckOutTime, call.CheckOutDate);
  EXPECT_TRUE(call.IsCopy);
}

// The Thai letter has no place in the code page, so it turns into "?" while its neighbours stay.
// The same replacement shows in the logged request, which is entry 0 of the log.
TEST_F(DoorlockMessageHandlerTest, GuestNameOutsideTheCodePageArrivesAsQuestionMark) {
  TIssueFields fields;
  fields.Guest = "李ก四";

  Handle(IssueXml(fields));

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  EXPECT_EQ(Driver.WriteCalls[0].GuestName, "李?四");
  EXPECT_NE(LogEntries().at(0).find("<GuestName>李?四</GuestName>"), std::string::npos);
}

// The attribute's name matches in any case and its value loses blanks and tabs at the ends, but
// the value itself is case-sensitive: "readcard" is an unknown type in the table of bad requests.
// The root element's name does not matter.
TEST_F(DoorlockMessageHandlerTest, TypeNameInCapitalsAndPaddedValueAccepted) {
  Driver.NewCardNo = 5;
  Handle("<?xml version=\"1.0\"?>\n<!-- front desk -->\n<AnyRoot TYPE=\" \tReadCard \"/>");
  EXPECT_EQ(Peer.Written, Reply("200", "读卡成功", "5"));
}

// Counted from 0, RequestID is child 0, the comment gives child 1 ("R-9"), the CDATA section child
// 2 ("01") and the processing instruction child 3 ("02", its data without the target). Blank text
// between the elements takes no position. The twelfth child is ignored, and the times are accepted
// without seconds.
TEST_F(DoorlockMessageHandlerTest, BlankLinesKeepPositionsWhileCommentsAndCdataTakeOne) {
  Handle(
      "<DoorRequest type=\"IssueCard\">\r\n"
      "  <RequestID/>\r\n\r\n"
      "  <!--R-9-->\n"
      "\t<![CDATA[01]]>\n"
      "  <?floor 02?>\n"
      "  <Room>08</Room>\n"
      "  <Guest></Guest>\n"
      "  <In>2024-05-03</In> <At>14:00</At>\n"
      "  <Out>2024-05-05</Out> <At>12:00</At>\n"
      "  <Copy>0</Copy>\n"
      "  <Ignored>anything</Ignored>\n"
      "</DoorRequest>");

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  const TWriteCardCall& call = Driver.WriteCalls[0];
  EXPECT_EQ(call.RegisterId, "R-9");
  EXPECT_EQ(call.RoomBuildingCode, "01");
  EXPECT_EQ(call.RoomFloorCode, "02");
  EXPECT_EQ(call.RoomNo, "08");
  // An empty guest name is accepted, whereas an empty date ends the request with an exception.
  EXPECT_EQ(call.GuestName, "");
  EXPECT_EQ(DbText(call.CheckInDate), "2024-05-03 14:00:00.000");
  EXPECT_EQ(DbText(call.CheckOutDate), "2024-05-05 12:00:00.000");
}

// ---- Requests that get no reply ---------------------------------------------------------------

struct TBadCase {
  const char* Name;
  std::string Bytes;
  // Tells whether Handle lets an exception out. A request with a missing or unknown type does not
  // throw; it ends normally, with both markers logged and no reply.
  bool Throws;
  // The complete expected log. How far it goes shows where the request stopped: the request line
  // alone means decoding or parsing failed, and an opening marker without the closing one means
  // the fields could not be read.
  TEntries Log;
};

void PrintTo(const TBadCase& c, std::ostream* os) {
  *os << c.Name;
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
std::string WithFields(void (*change)(TIssueFields&)) {
  TIssueFields fields;
  change(fields);
  return IssueXml(fields);
}

// Cuts from the IsCopy tag up to the closing root tag, which leaves ten of the eleven children and
// still well-formed XML. Both tags must be present: without IsCopy, rfind returns npos and erase
// throws.
std::string WithoutLastChild(std::string xml) {
  const std::size_t last = xml.rfind("<IsCopy>");
  return xml.erase(last, xml.rfind("</DoorRequest>") - last);
}

// A text that is not well-formed XML: only the request line is logged.
TBadCase NotWellFormed(const char* name, const std::string& bytes) {
  return {name, bytes, true, {"收到消息: \r\n" + bytes}};
}

// Each level names the one before it ten times: a few hundred bytes that would expand to 3 GB.
std::string EntityBomb() {
  // Level 0 is 3 bytes and nine levels multiply it by ten each time, so l9 stands for 3 x 10^9
  // bytes. A read request needs no children, so it is the expansion alone that must make this one
  // fail.
  std::string bomb = "<!DOCTYPE DoorRequest [<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    bomb += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) {
      bomb += "&l" + std::to_string(level - 1) + ";";
    }
    bomb += "\">";
  }
  return bomb + "]><DoorRequest type=\"ReadCard\"><Note>&l9;</Note></DoorRequest>";
}

// In a request of 16 KB, nested entities blow the room number up to 1.5 MB: within the XML
// library's own guard, far above what a value may be.
std::string RoomNumberExpandedPastTheLimit() {
  const auto entity = [](int level, const std::string& value) {
    return "<!ENTITY r" + std::to_string(level) + " \"" + value + "\">";
  };
  // r0 holds 1,500 digits, and each further level repeats the one before ten times: r1 is 15,000,
  // r2 150,000 and r3 1,500,000 digits long.
  std::string dtd = "<!DOCTYPE DoorRequest [" + entity(0, std::string(1500, '8'));
  for (int level = 1; level <= 3; ++level) {
    std::string value;
    for (int i = 0; i < 10; ++i) {
      value += "&r" + std::to_string(level - 1) + ";";
    }
    dtd += entity(level, value);
  }
  // Blanks in the declarations make the request as large as a request may be, so that the
  // expansion stays within the library's factor of the document.
  dtd += std::string(14000, ' ');
  return dtd + "]>" + WithFields([](TIssueFields& f) { f.Room = "&r3;"; });
}

// The byte E4 opens a three-byte sequence, but "<" (0x3C) cannot continue it. One broken sequence
// empties the whole decoded text, so the log shows the prefix with nothing after it.
const std::string Undecodable = "<DoorRequest type=\"ReadCard\">\xE4<</DoorRequest>";
// This text and the ones below have names because the table needs each twice, as the request and
// inside the expected log line.
const std::string TenChildren = WithoutLastChild(IssueXml({}));
const std::string BadDate = WithFields([](TIssueFields& f) { f.InDate = "2024-13-45"; });
const std::string BadTime = WithFields([](TIssueFields& f) { f.OutTime = "25:00"; });
const std::string EmptyDate = WithFields([](TIssueFields& f) { f.OutDate = ""; });

// Three groups by how far the handler gets. Text that cannot be decoded or parsed throws after the
// request line; a missing or unknown type passes through both markers quietly; a missing child or
// an unreadable date or time throws after the opening marker.
const std::vector<TBadCase> BadCases = {
    {"BadUtf8", Undecodable, true, {"收到消息: \r\n"}},
    {"OnlyTheTerminator", "", true, {"收到消息: \r\n"}},
    {"MalformedXml",
     "<DoorRequest type=\"ReadCard\">",
     true,
     {"收到消息: \r\n<DoorRequest type=\"ReadCard\">"}},
    {"NoRoot", "<!-- ReadCard -->", true, {"收到消息: \r\n<!-- ReadCard -->"}},
    {"MissingType",
     "<DoorRequest/>",
     false,
     {"收到消息: \r\n<DoorRequest/>", "执行操作->", "完成一次操作"}},
    {"UnknownType",
     "<DoorRequest type=\"WriteCard\"/>",
     false,
     {"收到消息: \r\n<DoorRequest type=\"WriteCard\"/>", "执行操作->", "完成一次操作"}},
    {"LowerCaseType",
     "<DoorRequest type=\"readcard\"/>",
     false,
     {"收到消息: \r\n<DoorRequest type=\"readcard\"/>", "执行操作->", "完成一次操作"}},
    {"TenChildren", TenChildren, true, {"收到消息: \r\n" + TenChildren, "执行操作->"}},
    {"UnreadableDate", BadDate, true, {"收到消息: \r\n" + BadDate, "执行操作->"}},
    {"UnreadableTime", BadTime, true, {"收到消息: \r\n" + BadTime, "执行操作->"}},
    {"EmptyDate", EmptyDate, true, {"收到消息: \r\n" + EmptyDate, "执行操作->"}},
    NotWellFormed("TextBeforeTheRoot", "junk" + IssueXml({})),
    NotWellFormed("ElementAfterTheRoot", EraseXml + "<x/>"),
    NotWellFormed("UndefinedEntity", WithFields([](TIssueFields& f) { f.Room = "&room;"; })),
    NotWellFormed("BareAmpersand", WithFields([](TIssueFields& f) { f.Guest = "A&B"; })),
    NotWellFormed("LessThanInAttribute", R"(<DoorRequest type="ReadCard" note="a<b"/>)"),
    NotWellFormed("DuplicateAttribute", R"(<DoorRequest type="ReadCard" type="ReadCard"/>)"),
    NotWellFormed("NulCharacterReference", WithFields([](TIssueFields& f) { f.Room = "08&#0;1"; })),
    NotWellFormed("EntityExpansionBomb", EntityBomb()),
    NotWellFormed("ValuesExpandedPastTheRequestLimit", RoomNumberExpandedPastTheLimit()),
};

class HandlerBadRequestTest : public THandlerFixture,
                              public ::testing::WithParamInterface<TBadCase> {};

TEST_P(HandlerBadRequestTest, GetsNoReplyAndTouchesNothing) {
  const TBadCase& c = GetParam();
  // A working database with both switches on is what gives the empty row checks below their
  // meaning: the store could have been written, and was not.
  UseDatabase();
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;

  if (c.Throws) {
    EXPECT_ANY_THROW(Handle(c.Bytes));
  } else {
    EXPECT_NO_THROW(Handle(c.Bytes));
  }

  EXPECT_EQ(Peer.Writes, 0);
  EXPECT_EQ(Driver.Calls(), 0);
  EXPECT_EQ(LogEntries(), c.Log);
  EXPECT_EQ(RoomRows(), TRows{});
  EXPECT_EQ(RecordRows(), TRows{});
}

INSTANTIATE_TEST_SUITE_P(BadInput, HandlerBadRequestTest, ::testing::ValuesIn(BadCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_F(DoorlockMessageHandlerTest, ExternalEntityIsNeverFetched) {
  // The file really exists at the path the entity names. A parser that fetched it would find a
  // room number and the request would go through, so the exception shows that it was not read.
  Dir.Write("room.txt", "9999");
  TIssueFields fields;
  fields.Room = "&room;";
  const std::string request = "<!DOCTYPE DoorRequest [<!ENTITY room SYSTEM \"" +
                              Dir.File("room.txt") + "\">]>" + IssueXml(fields);

  EXPECT_THROW(Handle(request), EXmlError);

  EXPECT_EQ(Peer.Writes, 0);
  EXPECT_EQ(Driver.Calls(), 0);
  EXPECT_EQ(LogEntries(), TEntries{"收到消息: \r\n" + request});
}

TEST_F(DoorlockMessageHandlerTest, ByteOrderMarkBeforeTheDocumentIsServed) {
  Driver.NewCardNo = 5;

  Handle("\xEF\xBB\xBF" + ReadXml);

  EXPECT_EQ(Peer.Written, Reply("200", "读卡成功", "5"));
  // The code page has no byte order mark: the request line shows "?" in its place.
  EXPECT_EQ(LogEntries().at(0), "收到消息: \r\n?" + ReadXml);
}

// The driver fails in the middle of a write, so nobody can say whether the card was written. The
// handler passes the exception on, sends no reply and logs no closing marker, but it first settles
// the record as "unknown".
TEST_F(DoorlockMessageHandlerTest, DriverThatThrowsEndsTheRequestWithoutReplyAndTheRecordUnknown) {
  UseDatabase(TStoreBackend::Sqlite);
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  Driver.Throws = true;
  TIssueFields fields;
  // A copy makes the handler add the missing room before it calls the driver, which is why the new
  // room line stands ahead of the driver's line in the log.
  fields.Copy = "1";
  const std::string request = IssueXml(fields);

  EXPECT_THROW(Handle(request), std::runtime_error);

  EXPECT_EQ(Peer.Writes, 0);
  // The room a duplicate card added before the write stays; the record written ahead of the card
  // says that its outcome is not known.
  const TEntries log = LogEntries();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(
      TEntries(log.begin(), log.begin() + 4),
      (TEntries{"收到消息: \r\n" + request, "执行操作->", "新建房间010208", "driver WriteCard"}));
  // Only the start and the end of this line are compared; what stands between them is left open.
  EXPECT_TRUE(log[4].starts_with("发卡记录")) << log[4];
  EXPECT_TRUE(log[4].ends_with("(房间010208)结果未知: 发卡器驱动在写卡时出错")) << log[4];
  EXPECT_EQ(RoomRows().size(), 1u);
  // Each row holds the card number, the outcome and the desk. The number is 0 because the driver
  // never returned one.
  EXPECT_EQ(RecordOutcomes(), (TRows{{"0", "unknown", "desk-1"}}));
}

TEST_F(DoorlockMessageHandlerTest, FailingReplyWriteDoesNotStopTheRemainingLogLines) {
  Peer.FailWrites = true;
  Driver.NewCardNo = 31;

  EXPECT_NO_THROW(Handle(ReadXml));

  // The failed attempt is counted too, so 1 means that the write was tried once and not repeated.
  EXPECT_EQ(Peer.Writes, 1);
  EXPECT_EQ(LogEntries(), (TEntries{"收到消息: \r\n" + ReadXml, "执行操作->", "driver ReadCard",
                                    "读卡成功，卡号为：31", "完成一次操作"}));
}

// ---- Card start and the record store --------------------------------------------------------

// The store cases run on each back end and expect the same rows: Client.mdb, and a PostgreSQL
// server with Client.mdb as the desk's outbox.
class HandlerStoreTest : public THandlerFixture,
                         public ::testing::WithParamInterface<TStoreBackend> {};

INSTANTIATE_TEST_SUITE_P(Backends, HandlerStoreTest,
                         ::testing::Values(TStoreBackend::Sqlite, TStoreBackend::Postgresql),
                         [](const auto& param) {
                           // The suffix keeps the two runs of a test apart in listings, and
                           // GoogleTest needs it to be unique.
                           return param.param == TStoreBackend::Sqlite ? "Sqlite" : "Postgresql";
                         });

// With UseNativeDoorlockDb off, the start comes from the request: 14:00 less 30 minutes is 13:30.
// No room row is added.
TEST_P(HandlerStoreTest, WithoutNativeDbTheCardStartsAtTheDelayedCheckIn) {
  SysOption->DelayMinutes = 30;
  UseDatabase(GetParam());

  Handle(IssueXml({}));

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  EXPECT_EQ(DbText(Driver.WriteCalls[0].CheckInDate), "2024-05-03 13:30:00.000");
  EXPECT_EQ(RoomRows(), TRows{});
}

TEST_F(DoorlockMessageHandlerTest, BothSwitchesOffNeverCallTheStore) {
  // Any call on a store without its file would log the database's error.
  UseMissingDatabase();
  TIssueFields fields;
  fields.Copy = "1";

  Handle(IssueXml(fields));
  Driver.Result = false;
  Handle(IssueXml(fields));

  const TEntries log = LogEntries();
  // A request leaves five lines: request, opening marker, driver, outcome and closing marker. Two
  // requests make ten, with the outcomes at 3 and 8, and an error from the store would push the
  // count above that.
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[3], "房间(08)发卡成功");
  EXPECT_EQ(log[8], "房间(08)发卡失败");
}

TEST_P(HandlerStoreTest, FirstCardStartsNowLessDelayAndStoresThatStart) {
  UseDatabase(GetParam());
  SysOption->UseNativeDoorlockDb = true;
  SysOption->DelayMinutes = 30;
  Driver.NewCardNo = 7;

  // The handler reads the clock itself, so the exact start cannot be known. Taking the time before
  // and after the call gives bounds between which it must lie; the requested check-in of 14:00
  // plays no part here.
  const TDateTime before = AddMinutes(Now(), -30);
  Handle(IssueXml({}));
  const TDateTime after = AddMinutes(Now(), -30);

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  const TDateTime start = Driver.WriteCalls[0].CheckInDate;
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  EXPECT_EQ(RoomRows(), (TRows{{"010208", DbText(start)}}));
  // Entry 3 comes after the driver's line at 2: a first card stores its room once the card is
  // written, while a duplicate adds a missing room beforehand.
  EXPECT_EQ(LogEntries().at(3), "新建房间010208");
}

// A first card replaces the stored start only if the write succeeds. Otherwise the row must keep
// the start of the card that was issued before.
TEST_P(HandlerStoreTest, FirstCardThatFailsLeavesTheStoredTimeAlone) {
  UseDatabase(GetParam());
  DoorlockRecordManager->AddRoom("010208", At(2024, 5, 1, 10, 0));
  SysOption->UseNativeDoorlockDb = true;
  Driver.Result = false;

  Handle(IssueXml({}));

  EXPECT_EQ(RoomRows(), (TRows{{"010208", "2024-05-01 10:00:00.000"}}));
}

TEST_F(DoorlockMessageHandlerTest, DuplicateCardUsesStoredStartUnchanged) {
  UseDatabase();
  // A room may have two rows; the first one counts and neither changes.
  DoorlockRecordManager->AddRoom("010208", At(2024, 5, 1, 10, 0));
  DoorlockRecordManager->AddRoom("010208", At(2024, 5, 2, 11, 0));
  SysOption->UseNativeDoorlockDb = true;
  SysOption->DelayMinutes = 30;
  TIssueFields fields;
  fields.Copy = "1";

  Handle(IssueXml(fields));

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  // The stored start is used as it is. The 30 minutes of delay are not taken off again, since a
  // duplicate has to start at the same moment as the first card.
  EXPECT_EQ(DbText(Driver.WriteCalls[0].CheckInDate), "2024-05-01 10:00:00.000");
  EXPECT_TRUE(Driver.WriteCalls[0].IsCopy);
  EXPECT_EQ(RoomRows(),
            (TRows{{"010208", "2024-05-01 10:00:00.000"}, {"010208", "2024-05-02 11:00:00.000"}}));
}

// No start is stored yet, so the handler makes one from the clock less the delay and saves it
// before the driver is called. The row therefore remains although the write then fails.
TEST_P(HandlerStoreTest, DuplicateCardWithoutStoredStartAddsTheRoomEvenWhenWriteFails) {
  UseDatabase(GetParam());
  SysOption->UseNativeDoorlockDb = true;
  SysOption->DelayMinutes = 15;
  Driver.Result = false;
  TIssueFields fields;
  fields.Copy = "true";
  const std::string request = IssueXml(fields);

  const TDateTime before = AddMinutes(Now(), -15);
  Handle(request);
  const TDateTime after = AddMinutes(Now(), -15);

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  const TDateTime start = Driver.WriteCalls[0].CheckInDate;
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  EXPECT_EQ(RoomRows(), (TRows{{"010208", DbText(start)}}));
  // The store's line comes before the driver's, and both between the markers.
  EXPECT_EQ(LogEntries(), (TEntries{"收到消息: \r\n" + request, "执行操作->", "新建房间010208",
                                    "driver WriteCard", "房间(08)发卡失败", "完成一次操作"}));
  EXPECT_EQ(Peer.Written, Reply("500", "发卡失败", "0"));
}

TEST_F(DoorlockMessageHandlerTest, BlankValuesReachTheCardTheRoomKeyAndTheRecordUnchanged) {
  UseDatabase();
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  TIssueFields fields;
  // The room key becomes "0102 ", with the blank kept. An element holding just a blank still
  // counts as a value, unlike blank text between elements.
  fields.Room = " ";
  fields.Guest = "\t";

  Handle(IssueXml(fields));

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  EXPECT_EQ(Driver.WriteCalls[0].RoomNo, " ");
  EXPECT_EQ(Driver.WriteCalls[0].GuestName, "\t");
  ASSERT_EQ(RoomRows().size(), 1u);
  EXPECT_EQ(RoomRows()[0][0], "0102 ");
  const TRows records = RecordRows();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][2], "0102 ");
  EXPECT_EQ(records[0][8], "\t");
  // Entry 4 and not 3, because the line for the new room comes between the driver's line and the
  // outcome.
  EXPECT_EQ(LogEntries().at(4), "房间( )发卡成功");
}

TEST_P(HandlerStoreTest, IssueRecordCarriesTheCallArguments) {
  UseDatabase(GetParam());
  SysOption->SaveDoorlockRecord = true;
  SysOption->DelayMinutes = 30;
  SysOption->DelayMinutes2 = 20;
  TIssueFields fields;
  // The quote, semicolon and dashes mean something in SQL, so they show that the room number
  // reaches the store as data and comes back unchanged.
  fields.Room = "0'8;--";
  fields.Copy = "1";

  // Negative and too large for 32 bits, so the number must stay a signed 64-bit value all the way
  // into the record.
  Driver.NewCardNo = -9000000000;
  const TDateTime before = Now();
  Handle(IssueXml(fields));
  Driver.Result = false;
  fields.Copy = "0";
  Handle(IssueXml(fields));
  const TDateTime after = Now();

  const TRows rows = RecordRows();
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> written = {"R-1001",
                                            "-9000000000",
                                            "01020'8;--",
                                            "1",
                                            "2024-05-03 13:30:00.000",
                                            "2024-05-03 13:30:00.000",
                                            "2024-05-05 12:20:00.000",
                                            "1",
                                            "张三"};
  // The second row differs from the first in two columns: the card number is 0 and column 7 is
  // "0". The other compared columns stay the same, column 3 included, although IsCopy changed.
  std::vector<std::string> notWritten = written;
  notWritten[1] = "0";
  notWritten[7] = "0";
  for (const auto& [row, expected] : {std::pair{rows[0], written}, {rows[1], notWritten}}) {
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 9), expected);
    const TDateTime operated = DbTextToDateTime(row[9]);
    // The bounds pass through the same text form as the stored time. That form has three decimals
    // of a second, so both sides are compared at the same precision.
    EXPECT_GE(operated, DbTextToDateTime(DbText(before)));
    EXPECT_LE(operated, DbTextToDateTime(DbText(after)));
  }
  EXPECT_EQ(RoomRows(), TRows{});
}

// No card without its record: the record is there, pending, while the encoder writes the card,
// and the outcome completes it afterwards, written or not.
TEST_P(HandlerStoreTest, RecordIsWrittenAheadOfTheCardAndCompletedWithItsOutcome) {
  UseDatabase(GetParam());
  SysOption->SaveDoorlockRecord = true;
  std::vector<TRows> seenDuringWrite;
  // Runs inside the driver's write and so sees the store as it stands at that moment. It refers to
  // a local list, which is fine because Handle returns only after the driver is done.
  Driver.DuringWrite = [&] { seenDuringWrite.push_back(RecordOutcomes()); };
  Driver.NewCardNo = 4321;

  Handle(IssueXml({}));
  Driver.Result = false;
  Handle(IssueXml({}));

  ASSERT_EQ(seenDuringWrite.size(), 2u);
  EXPECT_EQ(seenDuringWrite[0], (TRows{{"0", "pending", "desk-1"}}));
  // During the second write the first record is already complete; only the new one is pending.
  EXPECT_EQ(seenDuringWrite[1], (TRows{{"4321", "written", "desk-1"}, {"0", "pending", "desk-1"}}));
  EXPECT_EQ(RecordOutcomes(), (TRows{{"4321", "written", "desk-1"}, {"0", "failed", "desk-1"}}));
}

// Right before the encoder, a request that waited is dropped when its client has left: its block
// ends with the one line, its record written ahead says "failed", and no card is written. One
// served at once is served whatever its client did, and its client is not even asked about.
TEST_P(HandlerStoreTest, RequestThatWaitedIsDroppedBeforeTheEncoderWhenItsClientLeft) {
  struct TCase {
    const char* Name;
    bool Waited;
    bool Left;
    bool Written;
  };
  const TCase cases[] = {
      {"served at once, client gone", false, true, true},
      {"waited, client there", true, false, true},
      {"waited, client gone", true, true, false},
  };
  UseDatabase(GetParam());
  SysOption->SaveDoorlockRecord = true;
  Driver.Result = true;
  Driver.NewCardNo = 1234;
  const std::string request = IssueXml({});
  TRows outcomes;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new peer for each case keeps its counters and its waiting mark apart. The driver is
    // shared, so its calls are counted as a difference.
    TFakePeer peer;
    if (c.Waited) {
      peer.MarkWaited();
    }
    peer.Left = c.Left;
    const int callsBefore = Driver.Calls();
    // Clears the log of the earlier cases, so the check below sees the lines of this request
    // alone.
    std::filesystem::remove(Dir.File(LogName()));

    // Calls the handler directly, with the text already decoded, because the request has to go to
    // this case's own peer.
    TDoorlockMessageHandler().HandleMessage(peer, DecodeWireUtf8(request));

    EXPECT_EQ(Driver.Calls() - callsBefore, c.Written ? 1 : 0);
    EXPECT_EQ(peer.Writes, c.Written ? 1 : 0);
    EXPECT_EQ(peer.HasLeftAsked, c.Waited ? 1 : 0);
    // The database is shared by the three cases, so the expected rows pile up: two written cards
    // with number 1234 and then one failed with 0.
    outcomes.push_back({c.Written ? "1234" : "0", c.Written ? "written" : "failed", "desk-1"});
    if (!c.Written) {
      EXPECT_EQ(LogEntries(), (TEntries{"收到消息: \r\n" + request, "执行操作->",
                                        TDoorlockMessageHandler::ClientLeftText}));
    }
  }
  EXPECT_EQ(RecordOutcomes(), outcomes);
}

// The two columns are equal when the start comes from the request. A stored start is needed to
// tell them apart: the copy begins on 1 May at 10:00, while the delayed check-in is 3 May, 13:30.
TEST_P(HandlerStoreTest, RecordKeepsCardStartAndDelayedCheckInApart) {
  UseDatabase(GetParam());
  DoorlockRecordManager->AddRoom("010208", At(2024, 5, 1, 10, 0));
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  SysOption->DelayMinutes = 30;
  TIssueFields fields;
  fields.Copy = "1";

  Handle(IssueXml(fields));

  const TRows rows = RecordRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][4], "2024-05-01 10:00:00.000");  // the card's start
  EXPECT_EQ(rows[0][5], "2024-05-03 13:30:00.000");  // the request's check-in, delayed
}

// No database is set up although both switches are on. The lookup for the copy finds nothing, so
// the start falls back to the clock less 10 minutes, and the card is still issued. The log has no
// line about a new room, since none could be added.
TEST_F(DoorlockMessageHandlerTest, MissingStoreCountsAsFailedStoreCalls) {
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  SysOption->DelayMinutes = 10;
  TIssueFields fields;
  fields.Copy = "1";
  const std::string request = IssueXml(fields);

  const TDateTime before = AddMinutes(Now(), -10);
  Handle(request);

  ASSERT_EQ(Driver.WriteCalls.size(), 1u);
  EXPECT_GE(Driver.WriteCalls[0].CheckInDate, before);
  EXPECT_EQ(LogEntries(), (TEntries{"收到消息: \r\n" + request, "执行操作->", "driver WriteCard",
                                    "房间(08)发卡成功", "完成一次操作"}));
}

}  // namespace
