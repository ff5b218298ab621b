/*
 * Shows the lock options in a dialog and writes them back on OK. The constructor creates the
 * controls and then fills them from the global Option, which must exist by then. OK copies the
 * controls back and saves under the device mutex, and reports the outcome only after the mutex is
 * free. The driver class reaches the dialog through ShowOptionDialog, which InstallOptionForm
 * sets.
 */
#include "doorlock/forms/OptionFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <mutex>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/V9RFDoorlockUnit.h"
#include "store/OptionUnit.h"
#include "ui/MessageBoxUnit.h"

namespace {

template <typename TControl>
TControl* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* control = new TControl(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

}  // namespace

TOptionForm::TOptionForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("OptionForm"));
  setWindowTitle(QStringLiteral("V9RFL32(USB)门锁接口配置"));
  setFixedSize(318, 214);
  CreateControls();
  FormCreate();
}

void TOptionForm::CreateControls() {
  Label3 = Place<QLabel>(this, "Label3", 60, 27, 48, 13);
  Label3->setText(QStringLiteral("端    口："));
  PortNameCmb = Place<QComboBox>(this, "PortNameCmb", 128, 23, 129, 21);
  PortNameCmb->setEditable(false);
  PortNameCmb->addItem(QStringLiteral("USB"));
  Label1 = Place<QLabel>(this, "Label1", 60, 67, 60, 13);
  Label1->setText(QStringLiteral("酒店标识："));
  HotelIdEdit = Place<QLineEdit>(this, "HotelIdEdit", 128, 64, 129, 21);
  LLockChk = Place<QCheckBox>(this, "LLockChk", 128, 120, 97, 17);
  LLockChk->setText(QStringLiteral("开反锁"));
  OKBtn = Place<QPushButton>(this, "OKBtn", 74, 156, 73, 23);
  OKBtn->setText(QStringLiteral("确定"));
  // As the default button, OK is also pressed by Enter in the hotel box.
  OKBtn->setDefault(true);
  CancelBtn = Place<QPushButton>(this, "CancelBtn", 178, 156, 73, 23);
  CancelBtn->setText(QStringLiteral("取消"));

  // Each call starts from the control that ended the one before, which makes one chain: port, OK,
  // Cancel, hotel code, check box.
  setTabOrder(PortNameCmb, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  setTabOrder(CancelBtn, HotelIdEdit);
  setTabOrder(HotelIdEdit, LLockChk);

  connect(OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TOptionForm::CancelBtnClick);
}

void TOptionForm::FormCreate() {
  // The port match below ignores case, so a stored "usb" selects "USB"; findText gives -1 when
  // nothing matches.
  HotelIdEdit->setText(QString::fromStdString(Option->HotelId));
  // No match, the default "COM1" among them, leaves the list without a selection.
  PortNameCmb->setCurrentIndex(
      PortNameCmb->findText(QString::fromStdString(Option->PortName), Qt::MatchFixedString));
  LLockChk->setChecked(Option->LLock);
}

void TOptionForm::OKBtnClick() {
  try {
    SaveOption();
    TMessageBox::Show(this, QStringLiteral("请重新启动程序,以启用设置的参数！"),
                      TMessageBox::TIcon::Information);
  } catch (const std::exception& error) {
    TMessageBox::ShowError(this, error);
  }
  accept();
}

// A card issued meanwhile reads these fields and saves the counter: change and save them under
// the device lock, and release it before any message box is up.
void TOptionForm::SaveOption() {
  const std::lock_guard<std::mutex> lock(DeviceMutex());
  Option->HotelId = HotelIdEdit->text().toStdString();
  // Index -1 means that nothing is selected, so a stored "COM1" becomes an empty name unless the
  // user picks "USB".
  Option->PortName =
      PortNameCmb->currentIndex() < 0 ? std::string() : PortNameCmb->currentText().toStdString();
  Option->LLock = LLockChk->isChecked();
  Option->Save();
}

void TOptionForm::CancelBtnClick() {
  // Until OK is pressed Option has only been read, so there is nothing to undo.
  reject();
}

void TOptionForm::showEvent(QShowEvent* event) {
  if (const QScreen* shownOn = screen()) {
    move(shownOn->availableGeometry().center() - rect().center());
  }
  QDialog::showEvent(event);
}

void ShowOptionForm() {
  TOptionForm form;
  // The result can be ignored: by the time exec returns, OK has already done its saving.
  form.exec();
}

void InstallOptionForm() {
  // A static member, so it can be set before any driver object exists.
  TV9RFDoorlock::ShowOptionDialog = ShowOptionForm;
}
