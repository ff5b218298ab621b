/*
 * Builds a dialog for trying the card encoder by hand: open and close the port, beep, read, erase
 * and write a card. Construction has a fixed order: the controls are created, their clicks are
 * connected, then the two time boxes are filled from the clock. Each click runs its work inside
 * Guarded, and the work takes the device mutex itself, so the lock is gone before an error box
 * appears. Writing goes through TGuestCardIssue instead of calling Doorlock here.
 */
#include "doorlock/forms/DoorlockTestFormUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <iterator>
#include <mutex>
#include <utility>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/GuestCardIssueUnit.h"
#include "ui/MessageBoxUnit.h"

namespace {

const char* const TestGuestName = "Test";

// TControl needs a (text, parent) constructor, which the buttons, labels, line edits and check box
// used here share. The parent owns the control under Qt's rules, so nothing in this class deletes
// one.
template <typename TControl>
TControl* Place(QWidget* parent, const char* name, const QString& text, int left, int top,
                int width, int height) {
  auto* control = new TControl(text, parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

QPushButton* PlaceButton(QWidget* parent, const char* name, const QString& text, int left,
                         int top) {
  auto* button = Place<QPushButton>(parent, name, text, left, top, 75, 25);
  // The dialog has no default button: Enter in a box presses nothing.
  button->setAutoDefault(false);
  return button;
}

// The wait cursor for as long as a card is being written.
class TBusyCursor {
 public:
  // Qt keeps override cursors on a stack, so each one set needs exactly one restore. The
  // destructor gives it even when an exception leaves the scope, and copying is deleted because a
  // copy would restore a second time.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace

// An empty `clock` is replaced by Now, so Clock_ can be called without a check; calling an empty
// std::function would throw.
TDoorlockTestForm::TDoorlockTestForm(QWidget* parent, std::function<TDateTime()> clock)
    : QDialog(parent), Clock_(clock ? std::move(clock) : std::function<TDateTime()>(Now)) {
  setObjectName(QStringLiteral("DoorlockTestForm"));
  setWindowTitle(QStringLiteral("测试"));
  setFixedSize(599, 394);
  // The layout's boxes are sized for an 8-point dialog font (11 pixels); at the desktop's larger
  // default a full date-time no longer fits its 121-pixel box.
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);
  CreateControls();
  ConnectHandlers();
  FormCreate();
}

void TDoorlockTestForm::CreateControls() {
  OpenPortBtn = PlaceButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 144, 24);
  beepBtn = PlaceButton(this, "beepBtn", QStringLiteral("Beep"), 280, 24);
  ClosePortBtn = PlaceButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 424, 24);
  Label2 = Place<QLabel>(this, "Label2", QStringLiteral("楼号:"), 104, 152, 27, 13);
  RoomBuildingCodeTxt =
      Place<QLineEdit>(this, "RoomBuildingCodeTxt", QStringLiteral("00"), 160, 152, 71, 21);
  Label3 = Place<QLabel>(this, "Label3", QStringLiteral("楼层:"), 248, 152, 27, 13);
  RoomFloorCodeTxt =
      Place<QLineEdit>(this, "RoomFloorCodeTxt", QStringLiteral("01"), 280, 152, 71, 21);
  Label4 = Place<QLabel>(this, "Label4", QStringLiteral("房号:"), 392, 152, 27, 13);
  RoomNoTxt = Place<QLineEdit>(this, "RoomNoTxt", QStringLiteral("01"), 424, 152, 71, 21);
  Label7 = Place<QLabel>(this, "Label7", QStringLiteral("起始时间："), 96, 200, 60, 13);
  CheckInDateTimeTxt = Place<QLineEdit>(this, "CheckInDateTimeTxt", QString(), 160, 200, 121, 21);
  Label8 = Place<QLabel>(this, "Label8", QStringLiteral("到"), 304, 200, 12, 13);
  CheckOutDateTimeTxt = Place<QLineEdit>(this, "CheckOutDateTimeTxt", QString(), 336, 200, 121, 21);
  WriteCardBtn = PlaceButton(this, "WriteCardBtn", QStringLiteral("写卡"), 424, 248);
  IsCopyCheckBox =
      Place<QCheckBox>(this, "IsCopyCheckBox", QStringLiteral("复制"), 320, 256, 57, 17);
  Label1 = Place<QLabel>(this, "Label1", QStringLiteral("卡号"), 104, 312, 24, 13);
  CardNoTxt = Place<QLineEdit>(this, "CardNoTxt", QString(), 160, 304, 121, 21);
  ReadCardBtn = PlaceButton(this, "ReadCardBtn", QStringLiteral("读卡"), 320, 304);
  EraseCardBtn = PlaceButton(this, "EraseCardBtn", QStringLiteral("销卡"), 424, 304);

  // The tab order differs from the order of creation. setTabOrder links one pair at a time and the
  // pairs must follow the chain from its start: the 13 controls give 12 calls, from OpenPortBtn to
  // IsCopyCheckBox.
  QWidget* const order[] = {
      OpenPortBtn,         ClosePortBtn, CardNoTxt,     RoomNoTxt,    RoomFloorCodeTxt,
      RoomBuildingCodeTxt, ReadCardBtn,  WriteCardBtn,  EraseCardBtn, CheckInDateTimeTxt,
      CheckOutDateTimeTxt, beepBtn,      IsCopyCheckBox};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(order[i - 1], order[i]);
  }
}

void TDoorlockTestForm::ConnectHandlers() {
  connect(OpenPortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::OpenPortBtnClick);
  connect(ClosePortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ClosePortBtnClick);
  connect(beepBtn, &QPushButton::clicked, this, &TDoorlockTestForm::beepBtnClick);
  connect(ReadCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ReadCardBtnClick);
  connect(EraseCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::EraseCardBtnClick);
  connect(WriteCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::WriteCardBtnClick);
}

void TDoorlockTestForm::FormCreate() {
  const TDateTime now = Clock_();
  // A TDateTime counts days, so 1.0 / 24 is one hour and 2 is two days. Opened on the 5th at
  // 00:30, the dialog offers the 4th at 23:30 until the 7th at 00:30.
  CheckInDateTimeTxt->setText(QString::fromStdString(FormatDialogDateTime(now - 1.0 / 24)));
  CheckOutDateTimeTxt->setText(QString::fromStdString(FormatDialogDateTime(now + 2)));
}

// Unwinding destroys the handler's locals, its lock guard among them, before the catch body runs.
// The modal box therefore does not keep other users of the device waiting. Catching here also
// keeps the error from passing into Qt's event loop, which does not support exceptions thrown
// through it.
void TDoorlockTestForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    TMessageBox::ShowError(this, error);
  }
}

void TDoorlockTestForm::OpenPortBtnClick() {
  Guarded([] {
    // The driver call runs on the thread that delivers the click, so the dialog does not repaint
    // until it returns.
    const std::lock_guard<std::mutex> lock(DeviceMutex());
    Doorlock->OpenPort();
  });
}

void TDoorlockTestForm::ClosePortBtnClick() {
  Guarded([] {
    const std::lock_guard<std::mutex> lock(DeviceMutex());
    Doorlock->ClosePort();
  });
}

void TDoorlockTestForm::beepBtnClick() {
  Guarded([] {
    const std::lock_guard<std::mutex> lock(DeviceMutex());
    Doorlock->Beep();
  });
}

void TDoorlockTestForm::ReadCardBtnClick() {
  Guarded([this] {
    std::int64_t cardNo = 0;
    {
      // Held for the driver call only. An exception from ReadCard skips the update below, and the
      // box keeps its former text.
      const std::lock_guard<std::mutex> lock(DeviceMutex());
      Doorlock->ReadCard(cardNo);
    }
    // A failed read leaves 0, and 0 is shown.
    CardNoTxt->setText(QString::number(cardNo));
  });
}

void TDoorlockTestForm::EraseCardBtnClick() {
  Guarded([] {
    const std::lock_guard<std::mutex> lock(DeviceMutex());
    Doorlock->EraseCard();
  });
}

void TDoorlockTestForm::WriteCardBtnClick() {
  Guarded([this] { WriteTestCard(); });
}

void TDoorlockTestForm::WriteTestCard() {
  TGuestCard card;
  // The three codes stay text, so leading zeros, as in the defaults "00" and "01", are kept.
  card.RoomBuildingCode = RoomBuildingCodeTxt->text().toStdString();
  card.RoomFloorCode = RoomFloorCodeTxt->text().toStdString();
  card.RoomNo = RoomNoTxt->text().toStdString();
  card.GuestName = TestGuestName;
  // A text that does not read ends the handler here, before the encoder or the store. The typed
  // times are used as they are: no delay moves them.
  card.CheckIn = StrToDateTime(CheckInDateTimeTxt->text().toStdString());
  card.CheckOut = StrToDateTime(CheckOutDateTimeTxt->text().toStdString());
  card.IsCopy = IsCopyCheckBox->isChecked();

  // Taken after the boxes are read, so mistyped input never waits for a busy device.
  const std::lock_guard<std::mutex> lock(DeviceMutex());
  // Declared after the lock, so it is destroyed first: the normal cursor is back before the mutex
  // is free and before Guarded can show an error box.
  const TBusyCursor busy;
  std::int64_t cardNo = 0;
  // Passing Clock_ on lets a clock given to the constructor govern the issue as well as the
  // proposed times. The card number is not shown.
  TGuestCardIssue(std::move(card), Clock_).Issue(cardNo);
}

void TDoorlockTestForm::showEvent(QShowEvent* event) {
  // rect() starts at 0,0, so its centre is the offset from the dialog's corner to its middle. On a
  // free area of 1920 by 1080 at the origin, 959,539 minus 299,196 puts the corner at 660,343.
  if (const QScreen* shownOn = screen()) {
    move(shownOn->availableGeometry().center() - rect().center());
  }
  QDialog::showEvent(event);
}

// The dialog has no cancel button, so Esc does not close it; the window frame does.
void TDoorlockTestForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ShowDoorlockTest() {
  TDoorlockTestForm form;
  // exec runs its own event loop until the dialog closes, so the form on the stack outlives every
  // click it handles.
  form.exec();
}
