/*
 * Drives the door lock test dialog through its boxes and buttons, with a scripted driver in place
 * of the encoder and a clock set by the test. A click goes through the dialog to
 * TScriptedDoorlock, which notes the call and the state of the device lock, then answers with
 * success, failure or an exception. The tests compare those notes with the rows in T_Room and
 * T_IssueCardRecord and with the message boxes shown. Options, database and clock must be set
 * before the step they are to influence; the date boxes are filled from the clock as soon as the
 * form opens.
 */
#include "doorlock/forms/DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "store/DbDateTimeText.h"
#include "tests/doorlock_forms/FormsFixture.h"
#include "tests/support/WriteCardCall.h"

namespace {

using TShown = TMessageBox::TShown;

// The driver fills this by position: first the base with the arguments of the call, then the
// fields below in their declared order. Moving a field here means moving its value in WriteCard
// too.
struct TWriteCall : TWriteCardCall {
  // What the dialog had arranged by the time the card was written.
  TDateTime StoredRoomTime = 0;
  bool LockHeld = false;
  bool Busy = false;
};

// A driver that records every call and answers as the test says; it leaves the card number alone
// when it fails, as the driver interface promises.
class TScriptedDoorlock : public TBaseDoorlock {
 public:
  bool Result = true;
  // In decimal this is 4660, the number the issue record test expects in its first row.
  std::int64_t CardNo = 0x1234;
  // Takes precedence over Result, but only in Answer, so it affects reading and writing a card and
  // not the port, beep and erase calls.
  bool Throws = false;
  std::vector<std::string> Calls;
  std::vector<TWriteCall> Writes;

  bool OpenPort() override { return Record("OpenPort"); }
  bool ClosePort() override { return Record("ClosePort"); }
  void Beep() override { Record("Beep"); }
  bool EraseCard() override { return Record("EraseCard"); }
  // The call is noted before Answer can throw, so an attempt that ends in an exception still
  // appears in Calls.
  bool ReadCard(std::int64_t& cardNo) override {
    Record("ReadCard");
    return Answer(cardNo);
  }
  bool WriteCard(std::string RegisterId, std::string RoomBuildingCode, std::string RoomFloorCode,
                 std::string RoomNo, std::string GuestName, TDateTime CheckInDate,
                 TDateTime CheckInTime, TDateTime CheckOutDate, TDateTime CheckOutTime, bool IsCopy,
                 std::int64_t& cardNo) override {
    // Qt returns null when no override cursor is set, hence the null check before the shape is
    // read.
    const QCursor* cursor = QApplication::overrideCursor();
    // The state is captured during the call because the dialog has given back the lock and the
    // cursor by the time a test looks. The room is looked up under building, floor and room code
    // joined without separators: 00, 01 and 01 give 000101. Without a record manager the stored
    // time counts as 0.
    Writes.push_back({{RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName, CheckInDate,
                       CheckInTime, CheckOutDate, CheckOutTime, IsCopy},
                      DoorlockRecordManager ? DoorlockRecordManager->GetLastCheckInTime(
                                                  RoomBuildingCode + RoomFloorCode + RoomNo)
                                            : 0,
                      DeviceLockHeld(),
                      cursor != nullptr && cursor->shape() == Qt::WaitCursor});
    Record("WriteCard");
    return Answer(cardNo);
  }

 private:
  // Returns Result so that calls without a card number can pass it straight on. The suffix is
  // found by trying the mutex from a second thread, since the calling thread may be the one that
  // holds it.
  bool Record(const std::string& call) {
    Calls.push_back(call + (DeviceLockHeld() ? " locked" : " unlocked"));
    return Result;
  }
  // The number is set only on success. A 0 seen in the box or the record after a failure therefore
  // comes from the dialog, not from this driver.
  bool Answer(std::int64_t& cardNo) {
    if (Throws) {
      throw EConvertError("'xyz' is not a valid integer value");
    }
    if (Result) {
      cardNo = CardNo;
    }
    return Result;
  }
};

// Milliseconds are fixed at 0, so the expected times fall on whole seconds.
TDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

class DoorlockTestFormTest : public TFormsFixture {
 protected:
  // Presses the dialog's button of that object name.
  void Click(QWidget& form, const char* name) { Find<QPushButton>(form, name)->click(); }

  // The driver is a member of the fixture, so a form that calls it through Doorlock must not
  // outlive the test.
  void SetUp() override {
    TFormsFixture::SetUp();
    Doorlock = &Driver;
  }

  // The dialog gets a function that reads Clock anew on each call, not a copy of the time. A test
  // can therefore move the clock while the form is open, as the issue record test does between its
  // two writes.
  std::unique_ptr<TDoorlockTestForm> OpenForm() {
    return std::make_unique<TDoorlockTestForm>(nullptr, [this] { return Clock; });
  }

  // The expected rows list their values in this column order. OpratingTime comes last and holds
  // the moment of the attempt, while the three times before it belong to the stay.
  TDbRows IssueRecords() const {
    return Rows(
        "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
        "IsCopy, GuestName, OpratingTime from T_IssueCardRecord");
  }

  // TDateTime keeps the time as a fraction of a day, where adding and subtracting can change the
  // last bits. Comparing the database texts avoids differences that the tables would not show
  // either.
  static std::string Db(TDateTime value) { return DateTimeToDbText(value); }

  // Many expected times follow from this one: an hour earlier is 13:07:59, where the start box
  // opens, and a delay of 30 minutes gives 13:37:59.
  TDateTime Clock = At(2024, 3, 5, 14, 7, 59);
  TScriptedDoorlock Driver;
};

TEST_F(DoorlockTestFormTest, LayoutCaptionsAndKeyboardOrder) {
  const auto form = OpenForm();

  EXPECT_EQ(form->windowTitle(), QStringLiteral("测试"));
  // Equal minimum and maximum sizes mean that the window cannot be resized.
  EXPECT_EQ(form->minimumSize(), QSize(599, 394));
  EXPECT_EQ(form->maximumSize(), QSize(599, 394));
  struct TControl {
    const char* Name;
    QString Text;
    QRect Geometry;
  };
  for (const TControl& c : {
           TControl{"OpenPortBtn", QStringLiteral("打开串口"), QRect(144, 24, 75, 25)},
           TControl{"beepBtn", QStringLiteral("Beep"), QRect(280, 24, 75, 25)},
           TControl{"ClosePortBtn", QStringLiteral("关闭串口"), QRect(424, 24, 75, 25)},
           TControl{"Label2", QStringLiteral("楼号:"), QRect(104, 152, 27, 13)},
           TControl{"RoomBuildingCodeTxt", QStringLiteral("00"), QRect(160, 152, 71, 21)},
           TControl{"Label3", QStringLiteral("楼层:"), QRect(248, 152, 27, 13)},
           TControl{"RoomFloorCodeTxt", QStringLiteral("01"), QRect(280, 152, 71, 21)},
           TControl{"Label4", QStringLiteral("房号:"), QRect(392, 152, 27, 13)},
           TControl{"RoomNoTxt", QStringLiteral("01"), QRect(424, 152, 71, 21)},
           TControl{"Label7", QStringLiteral("起始时间："), QRect(96, 200, 60, 13)},
           TControl{"CheckInDateTimeTxt", QStringLiteral("2024-03-05 13:07:59"),
                    QRect(160, 200, 121, 21)},
           TControl{"Label8", QStringLiteral("到"), QRect(304, 200, 12, 13)},
           TControl{"CheckOutDateTimeTxt", QStringLiteral("2024-03-07 14:07:59"),
                    QRect(336, 200, 121, 21)},
           TControl{"WriteCardBtn", QStringLiteral("写卡"), QRect(424, 248, 75, 25)},
           TControl{"IsCopyCheckBox", QStringLiteral("复制"), QRect(320, 256, 57, 17)},
           TControl{"Label1", QStringLiteral("卡号"), QRect(104, 312, 24, 13)},
           TControl{"CardNoTxt", QString(), QRect(160, 304, 121, 21)},
           TControl{"ReadCardBtn", QStringLiteral("读卡"), QRect(320, 304, 75, 25)},
           TControl{"EraseCardBtn", QStringLiteral("销卡"), QRect(424, 304, 75, 25)},
       }) {
    SCOPED_TRACE(c.Name);
    auto* control = Find<QWidget>(*form, c.Name);
    // Find reports a missing control but still returns null, so the round has to stop before the
    // pointer is used.
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), c.Geometry);
    // Labels, edits and buttons have no common method for their text, but each has a Qt property
    // of that name.
    EXPECT_EQ(control->property("text").toString(), c.Text);
  }
  EXPECT_FALSE(Find<QCheckBox>(*form, "IsCopyCheckBox")->isChecked());
  // The order is not that of the screen: ClosePortBtn follows OpenPortBtn although beepBtn stands
  // between them. The 13 names are the 19 controls above less the six labels, which Tab passes
  // over.
  EXPECT_EQ(TabChain(Find<QPushButton>(*form, "OpenPortBtn"), 13),
            (std::vector<std::string>{"OpenPortBtn", "ClosePortBtn", "CardNoTxt", "RoomNoTxt",
                                      "RoomFloorCodeTxt", "RoomBuildingCodeTxt", "ReadCardBtn",
                                      "WriteCardBtn", "EraseCardBtn", "CheckInDateTimeTxt",
                                      "CheckOutDateTimeTxt", "beepBtn", "IsCopyCheckBox"}));
}

TEST_F(DoorlockTestFormTest, OpensWithAnHourBeforeNowAndTwoDaysAfter) {
  struct TCase {
    TDateTime Now;
    QString Start;
    QString End;
  };
  // The second case steps back over midnight from 1 March into 29 February. The third adds 0.999
  // of a second, a day having 86400, and still expects a text ending in 01, so the fraction is
  // dropped and not rounded up to 02.
  for (const TCase& c : {
           TCase{At(2024, 3, 5, 14, 7, 59), QStringLiteral("2024-03-05 13:07:59"),
                 QStringLiteral("2024-03-07 14:07:59")},
           TCase{At(2024, 3, 1, 0, 30), QStringLiteral("2024-02-29 23:30:00"),
                 QStringLiteral("2024-03-03 00:30:00")},
           TCase{At(2024, 3, 5, 9, 5, 1) + 0.999 / 86400, QStringLiteral("2024-03-05 08:05:01"),
                 QStringLiteral("2024-03-07 09:05:01")},
       }) {
    SCOPED_TRACE(c.Start.toStdString());
    Clock = c.Now;
    const auto form = OpenForm();
    EXPECT_EQ(Find<QLineEdit>(*form, "CheckInDateTimeTxt")->text(), c.Start);
    EXPECT_EQ(Find<QLineEdit>(*form, "CheckOutDateTimeTxt")->text(), c.End);
  }
}

TEST_F(DoorlockTestFormTest, WriteWithTheBoxesAsTheyOpenPassesTheTestCardAndStoresNothing) {
  UseDatabase();
  // Both delays are set to show that they change nothing while the room store is not switched on:
  // the card starts at the 13:07:59 of the box, not at 13:37:59.
  SysOption->DelayMinutes = 30;
  SysOption->DelayMinutes2 = 20;
  const auto form = OpenForm();

  Click(*form, "WriteCardBtn");

  ASSERT_EQ(Driver.Writes.size(), 1u);
  const TWriteCall& call = Driver.Writes[0];
  EXPECT_EQ(call.RegisterId, "");
  EXPECT_EQ(call.RoomBuildingCode, "00");
  EXPECT_EQ(call.RoomFloorCode, "01");
  EXPECT_EQ(call.RoomNo, "01");
  EXPECT_EQ(call.GuestName, "Test");
  EXPECT_EQ(Db(call.CheckInDate), Db(At(2024, 3, 5, 13, 7, 59)));
  EXPECT_EQ(Db(call.CheckInTime), Db(At(2024, 3, 5, 13, 7, 59)));
  EXPECT_EQ(Db(call.CheckOutDate), Db(At(2024, 3, 7, 14, 7, 59)));
  EXPECT_EQ(Db(call.CheckOutTime), Db(At(2024, 3, 7, 14, 7, 59)));
  EXPECT_FALSE(call.IsCopy);
  // The database is there, so the tables are empty because the dialog stored nothing, not because
  // it had nowhere to store it.
  EXPECT_TRUE(Rows("select * from T_Room").empty());
  EXPECT_TRUE(IssueRecords().empty());
  EXPECT_TRUE(TMessageBox::TakeShown().empty());
}

TEST_F(DoorlockTestFormTest, WriteUsesTheTypedTextsAndTheCopyFlag) {
  const auto form = OpenForm();
  Find<QLineEdit>(*form, "RoomBuildingCodeTxt")->setText(QStringLiteral("A座"));
  // An empty floor code is passed on as it stands; the dialog does not put the opening 01 back.
  Find<QLineEdit>(*form, "RoomFloorCodeTxt")->setText(QStringLiteral(""));
  Find<QLineEdit>(*form, "RoomNoTxt")->setText(QStringLiteral("808"));
  Find<QLineEdit>(*form, "CheckInDateTimeTxt")->setText(QStringLiteral("2024-03-06 12:00:00"));
  // The seconds are left out here, and the text must still be read, as 11:30:00.
  Find<QLineEdit>(*form, "CheckOutDateTimeTxt")->setText(QStringLiteral("2024-03-08 11:30"));
  Find<QCheckBox>(*form, "IsCopyCheckBox")->setChecked(true);

  Click(*form, "WriteCardBtn");

  ASSERT_EQ(Driver.Writes.size(), 1u);
  const TWriteCall& call = Driver.Writes[0];
  EXPECT_EQ(call.RoomBuildingCode, "A座");
  EXPECT_EQ(call.RoomFloorCode, "");
  EXPECT_EQ(call.RoomNo, "808");
  EXPECT_EQ(Db(call.CheckInDate), Db(At(2024, 3, 6, 12, 0)));
  EXPECT_EQ(Db(call.CheckOutTime), Db(At(2024, 3, 8, 11, 30)));
  EXPECT_TRUE(call.IsCopy);
}

TEST_F(DoorlockTestFormTest, WriteHoldsTheDeviceLockAndTheBusyCursorOnlyWhileItWrites) {
  const auto form = OpenForm();

  Click(*form, "WriteCardBtn");
  // The second write leaves the dialog's code by an exception. The lock and the cursor have to be
  // given back on that way out as well.
  Driver.Throws = true;
  Click(*form, "WriteCardBtn");

  // The attempt that throws is counted too, because the driver stores the arguments before it
  // answers.
  ASSERT_EQ(Driver.Writes.size(), 2u);
  for (const TWriteCall& call : Driver.Writes) {
    EXPECT_TRUE(call.LockHeld);
    EXPECT_TRUE(call.Busy);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(DeviceLockHeld());
}

TEST_F(DoorlockTestFormTest, FirstCardWithTheRoomStoreStartsNowLessTheDelayAndStoresThatStart) {
  UseDatabase();
  SysOption->UseNativeDoorlockDb = true;
  SysOption->DelayMinutes = 30;
  const auto form = OpenForm();

  Click(*form, "WriteCardBtn");

  ASSERT_EQ(Driver.Writes.size(), 1u);
  // This is the clock less DelayMinutes, 14:07:59 less 30 minutes. With the room store in use, the
  // 13:07:59 in the start box plays no part for this card.
  const TDateTime start = At(2024, 3, 5, 13, 37, 59);
  EXPECT_EQ(Db(Driver.Writes[0].CheckInDate), Db(start));
  EXPECT_EQ(Db(Driver.Writes[0].CheckInTime), Db(start));
  // The table held no room before, so the write both adds the row and gives it the start that went
  // onto the card.
  EXPECT_EQ(Rows("select RoomNo, LastCheckInTime from T_Room"), (TDbRows{{"000101", Db(start)}}));
}

TEST_F(DoorlockTestFormTest, FailedFirstCardLeavesTheStoredTimeAlone) {
  UseDatabase();
  SysOption->UseNativeDoorlockDb = true;
  // The stored time lies days before the clock, so a failed write that replaced it would show at
  // once.
  DoorlockRecordManager->AddRoom("000101", At(2024, 3, 1, 12, 0));
  Driver.Result = false;
  const auto form = OpenForm();

  Click(*form, "WriteCardBtn");

  EXPECT_EQ(Rows("select LastCheckInTime from T_Room"), (TDbRows{{Db(At(2024, 3, 1, 12, 0))}}));
}

TEST_F(DoorlockTestFormTest, CopyForAStoredRoomStartsAtTheStoredTimeAndKeepsIt) {
  UseDatabase();
  SysOption->UseNativeDoorlockDb = true;
  SysOption->DelayMinutes = 30;
  // The odd 30 seconds show that the stored time returns exact to the second, on the card and in
  // the table. The delay is not taken off it.
  DoorlockRecordManager->AddRoom("000101", At(2024, 3, 1, 12, 0, 30));
  const auto form = OpenForm();
  Find<QCheckBox>(*form, "IsCopyCheckBox")->setChecked(true);

  Click(*form, "WriteCardBtn");

  ASSERT_EQ(Driver.Writes.size(), 1u);
  EXPECT_EQ(Db(Driver.Writes[0].CheckInDate), Db(At(2024, 3, 1, 12, 0, 30)));
  EXPECT_EQ(Rows("select LastCheckInTime from T_Room"), (TDbRows{{Db(At(2024, 3, 1, 12, 0, 30))}}));
}

TEST_F(DoorlockTestFormTest, CopyForANewRoomStoresNowLessTheDelayBeforeTheWriteEvenWhenItFails) {
  UseDatabase();
  SysOption->UseNativeDoorlockDb = true;
  SysOption->DelayMinutes = 30;
  Driver.Result = false;
  const auto form = OpenForm();
  Find<QCheckBox>(*form, "IsCopyCheckBox")->setChecked(true);

  Click(*form, "WriteCardBtn");

  const TDateTime start = At(2024, 3, 5, 13, 37, 59);
  ASSERT_EQ(Driver.Writes.size(), 1u);
  EXPECT_EQ(Db(Driver.Writes[0].CheckInDate), Db(start));
  // StoredRoomTime was read inside WriteCard, so the row existed before the driver answered. The
  // failure does not take it back, whereas a first card that fails leaves the stored time as it
  // was.
  EXPECT_EQ(Db(Driver.Writes[0].StoredRoomTime), Db(start));
  EXPECT_EQ(Rows("select RoomNo, LastCheckInTime from T_Room"), (TDbRows{{"000101", Db(start)}}));
}

TEST_F(DoorlockTestFormTest, IssueRecordIsWrittenForEveryAttemptWithTheCardNumberOrZero) {
  UseDatabase();
  SysOption->SaveDoorlockRecord = true;
  SysOption->DelayMinutes = 30;
  const auto form = OpenForm();

  Click(*form, "WriteCardBtn");
  // Only the time of the attempt moves. The second row gets 14:09:00 as its OpratingTime, while
  // the stay keeps the texts filled in when the form opened.
  Clock = At(2024, 3, 5, 14, 9, 0);
  Driver.Result = false;
  Find<QCheckBox>(*form, "IsCopyCheckBox")->setChecked(true);
  Click(*form, "WriteCardBtn");

  // With the room store off the start is the text of the box. DelayMinutes has no effect, and
  // LastCheckInTime equals CheckInTime.
  const std::string in = Db(At(2024, 3, 5, 13, 7, 59));
  const std::string out = Db(At(2024, 3, 7, 14, 7, 59));
  // The first row has the driver's number. The second, a failed copy, has 0 as its number and 1 as
  // its IsCopy, so a failure does not suppress the record.
  EXPECT_EQ(
      IssueRecords(),
      (TDbRows{
          {"", "4660", "000101", "1", in, in, out, "0", "Test", Db(At(2024, 3, 5, 14, 7, 59))},
          {"", "0", "000101", "1", in, in, out, "1", "Test", Db(At(2024, 3, 5, 14, 9, 0))},
      }));
  EXPECT_TRUE(Rows("select * from T_Room").empty());
}

TEST_F(DoorlockTestFormTest, StartTextThatDoesNotReadShowsTheErrorAndTouchesNothing) {
  UseDatabase();
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  // Month 13 makes each box unreadable in turn. A copy for a new room would normally store the
  // room before the write, so the empty tables show that both texts are read before anything is
  // stored.
  for (const char* box : {"CheckInDateTimeTxt", "CheckOutDateTimeTxt"}) {
    SCOPED_TRACE(box);
    const auto form = OpenForm();
    Find<QCheckBox>(*form, "IsCopyCheckBox")->setChecked(true);
    Find<QLineEdit>(*form, box)->setText(QStringLiteral("2024-13-01 10:00:00"));
    // The form is shown so that isVisible can tell afterwards whether the error closed it.
    form->show();

    Click(*form, "WriteCardBtn");

    const std::vector<TShown> shown = TMessageBox::TakeShown();
    // Each round expects exactly one message, so taking the messages has to empty the list for the
    // next round.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
    EXPECT_FALSE(shown[0].Text.isEmpty());
    EXPECT_TRUE(form->isVisible());
  }
  EXPECT_TRUE(Driver.Calls.empty());
  EXPECT_TRUE(Rows("select * from T_Room").empty());
  EXPECT_TRUE(IssueRecords().empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DoorlockTestFormTest, DriverErrorIsShownAndEndsTheWriteButAnAddedRoomAndTheRecordStay) {
  UseDatabase();
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  Driver.Throws = true;
  const auto form = OpenForm();
  Find<QCheckBox>(*form, "IsCopyCheckBox")->setChecked(true);

  Click(*form, "WriteCardBtn");

  const std::vector<TShown> shown = TMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1u);
  // The text of the exception reaches the user unchanged.
  EXPECT_EQ(shown[0].Text, QStringLiteral("'xyz' is not a valid integer value"));
  EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
  // The copy stored the new room ahead of the write, and the exception does not undo that.
  EXPECT_EQ(Rows("select RoomNo from T_Room"), (TDbRows{{"000101"}}));
  // The record written ahead of the card says that its outcome is not known.
  EXPECT_EQ(Rows("select RoomNo, GuestName, CardNo, RecordState from T_IssueCardRecord"),
            (TDbRows{{"000101", "Test", "0", "unknown"}}));
}

TEST_F(DoorlockTestFormTest, WithoutARecordStoreTheSwitchesSkipItsCalls) {
  // UseDatabase is not called here, so the switches ask for a store that does not exist. The card
  // must still be written, and without a message.
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  const auto form = OpenForm();
  Find<QCheckBox>(*form, "IsCopyCheckBox")->setChecked(true);

  Click(*form, "WriteCardBtn");

  ASSERT_EQ(Driver.Writes.size(), 1u);
  EXPECT_TRUE(TMessageBox::TakeShown().empty());
}

TEST_F(DoorlockTestFormTest, ReadShowsTheCardNumberOrZeroWhenNothingWasRead) {
  struct TCase {
    bool Result;
    std::int64_t CardNo;
    QString Shown;
  };
  // The second number is the lowest signed 32-bit value and must keep its sign. In the last case
  // the driver holds 255 but fails, so 255 in the box would mean that a failed read had been taken
  // for a good one.
  for (const TCase& c : {TCase{true, 255, QStringLiteral("255")},
                         TCase{true, -2147483648LL, QStringLiteral("-2147483648")},
                         TCase{false, 255, QStringLiteral("0")}}) {
    SCOPED_TRACE(c.Shown.toStdString());
    Driver.Result = c.Result;
    Driver.CardNo = c.CardNo;
    const auto form = OpenForm();
    // Text left in the box must be replaced even when the read fails.
    Find<QLineEdit>(*form, "CardNoTxt")->setText(QStringLiteral("typed"));

    Click(*form, "ReadCardBtn");

    EXPECT_EQ(Find<QLineEdit>(*form, "CardNoTxt")->text(), c.Shown);
  }
}

TEST_F(DoorlockTestFormTest, PortBeepAndEraseButtonsCallTheDriverUnderTheLockAndShowNothing) {
  for (bool result : {true, false}) {
    Driver.Result = result;
    // The driver outlives the form of the first round; without this the second round would find
    // eight calls instead of four.
    Driver.Calls.clear();
    const auto form = OpenForm();
    // The boxes are gathered in the same way before and after the clicks, so comparing the two
    // lists shows whether a button wrote into one of them.
    std::vector<QString> before;
    for (QLineEdit* box : form->findChildren<QLineEdit*>()) {
      before.push_back(box->text());
    }

    Click(*form, "OpenPortBtn");
    Click(*form, "ClosePortBtn");
    Click(*form, "beepBtn");
    Click(*form, "EraseCardBtn");

    EXPECT_EQ(Driver.Calls, (std::vector<std::string>{"OpenPort locked", "ClosePort locked",
                                                      "Beep locked", "EraseCard locked"}));
    std::vector<QString> after;
    for (QLineEdit* box : form->findChildren<QLineEdit*>()) {
      after.push_back(box->text());
    }
    EXPECT_EQ(after, before);
    EXPECT_TRUE(TMessageBox::TakeShown().empty());
  }
}

TEST_F(DoorlockTestFormTest, EscapeDoesNotCloseTheDialog) {
  const auto form = OpenForm();
  form->show();
  // Escape closes a Qt dialog by default, so staying open is something the dialog has to arrange.
  // sendEvent delivers the key before it returns, so no event loop is needed.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &press);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(DoorlockTestFormTest, ShowDoorlockTestRunsTheDialogModallyUntilItCloses) {
  QString caption;
  // ShowDoorlockTest does not return until the dialog closes, so the check is queued beforehand.
  // The timer fires inside the dialog's event loop, takes the caption and closes the window, which
  // lets the call below return.
  QTimer::singleShot(0, [&caption] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    caption = modal->windowTitle();
    modal->close();
  });

  ShowDoorlockTest();

  EXPECT_EQ(caption, QStringLiteral("测试"));
}

}  // namespace
