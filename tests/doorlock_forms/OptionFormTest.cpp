/*
 * Opens the settings dialog on a prepared Option, changes its controls and leaves it by OK, Cancel
 * or Escape. On opening, values go from Option into the controls; OK takes them back into Option
 * and on to Option.ini and then shows a message, while Cancel and Escape leave both as they were.
 * The tests look at the object and the file separately, because a failed save changes only the
 * first. Option must be prepared before the form is constructed, since the form reads it then.
 */
#include "doorlock/forms/OptionFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "doorlock/V9RFDoorlockUnit.h"
#include "platform/IniFile.h"
#include "tests/doorlock_forms/FormsFixture.h"

namespace {

using TShown = TMessageBox::TShown;

class OptionFormTest : public TFormsFixture {
 protected:
  // Presses the dialog's button of that object name.
  void Click(QWidget& form, const char* name) { Find<QPushButton>(form, name)->click(); }

  // Opens the file anew on each call, so the value comes from the disk and not from Option. The
  // default tells a key that is absent from one that is stored empty.
  std::string Key(const char* key) const {
    return TIniFile(Dir.File("Option.ini")).ReadString("DoorlockOption", key, "<missing>");
  }
};

TEST_F(OptionFormTest, LayoutCaptionsAndKeyboardOrder) {
  TOptionForm form;

  EXPECT_EQ(form.windowTitle(), QStringLiteral("V9RFL32(USB)门锁接口配置"));
  EXPECT_EQ(form.minimumSize(), QSize(318, 214));
  EXPECT_EQ(form.maximumSize(), QSize(318, 214));
  struct TControl {
    const char* Name;
    QString Text;
    QRect Geometry;
  };
  for (const TControl& c : {
           TControl{"Label3", QStringLiteral("端    口："), QRect(60, 27, 48, 13)},
           TControl{"PortNameCmb", QString(), QRect(128, 23, 129, 21)},
           TControl{"Label1", QStringLiteral("酒店标识："), QRect(60, 67, 60, 13)},
           TControl{"HotelIdEdit", QString(), QRect(128, 64, 129, 21)},
           TControl{"LLockChk", QStringLiteral("开反锁"), QRect(128, 120, 97, 17)},
           TControl{"OKBtn", QStringLiteral("确定"), QRect(74, 156, 73, 23)},
           TControl{"CancelBtn", QStringLiteral("取消"), QRect(178, 156, 73, 23)},
       }) {
    SCOPED_TRACE(c.Name);
    auto* control = Find<QWidget>(form, c.Name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), c.Geometry);
    // An empty Text in the table means that the caption is not compared, as for the combo box and
    // the edit.
    if (!c.Text.isEmpty()) {
      EXPECT_EQ(control->property("text").toString(), c.Text);
    }
  }
  EXPECT_FALSE(Find<QComboBox>(form, "PortNameCmb")->isEditable());
  ASSERT_EQ(Find<QComboBox>(form, "PortNameCmb")->count(), 1);
  EXPECT_EQ(Find<QComboBox>(form, "PortNameCmb")->itemText(0), QStringLiteral("USB"));
  EXPECT_TRUE(Find<QPushButton>(form, "OKBtn")->isDefault());
  // OKBtn and CancelBtn come before HotelIdEdit and LLockChk although they stand below them.
  EXPECT_EQ(
      TabChain(Find<QComboBox>(form, "PortNameCmb"), 5),
      (std::vector<std::string>{"PortNameCmb", "OKBtn", "CancelBtn", "HotelIdEdit", "LLockChk"}));
}

TEST_F(OptionFormTest, OpensWithTheSettingsAndSelectsThePortWhateverItsCase) {
  struct TCase {
    std::string PortName;
    int Index;
  };
  // Qt uses -1 for no selection. The list holds only USB, so usb finds it despite its case, while
  // COM1 and the empty name select nothing.
  for (const TCase& c : {TCase{"COM1", -1}, TCase{"usb", 0}, TCase{"USB", 0}, TCase{"", -1}}) {
    SCOPED_TRACE(c.PortName);
    Option->PortName = c.PortName;
    Option->HotelId = "00000012";
    Option->LLock = true;

    TOptionForm form;

    EXPECT_EQ(Find<QComboBox>(form, "PortNameCmb")->currentIndex(), c.Index);
    EXPECT_EQ(Find<QLineEdit>(form, "HotelIdEdit")->text(), QStringLiteral("00000012"));
    EXPECT_TRUE(Find<QCheckBox>(form, "LLockChk")->isChecked());
  }
}

TEST_F(OptionFormTest, OkStoresThePortAsListedOrEmptyWhenNoneIsSelected) {
  // COM1 is not in the list, so nothing is selected and OK replaces it with an empty name. The
  // name usb selects the entry and is stored in the list's spelling, USB.
  for (const auto& [loaded, stored] : {std::pair<std::string, std::string>{"COM1", ""},
                                       std::pair<std::string, std::string>{"usb", "USB"}}) {
    SCOPED_TRACE(loaded);
    Option->PortName = loaded;
    TOptionForm form;
    form.show();

    Click(form, "OKBtn");

    EXPECT_EQ(Option->PortName, stored);
    EXPECT_EQ(Key("PortName"), stored);
    EXPECT_FALSE(form.isVisible());
  }
}

TEST_F(OptionFormTest, OkSavesEveryKeyAsTypedAndAsksForARestart) {
  // The dialog has no control for this number, so 41 must pass from Option to the file without
  // being lost or reset.
  Option->CurrentCardNo = 41;
  TOptionForm form;
  form.show();
  Find<QLineEdit>(form, "HotelIdEdit")->setText(QStringLiteral(" 12 "));
  Find<QCheckBox>(form, "LLockChk")->setChecked(true);

  Click(form, "OKBtn");

  EXPECT_EQ(Option->HotelId, " 12 ");
  // The raw file is searched because the blanks around 12 are the point, and reading the key back
  // could trim them.
  EXPECT_NE(Dir.Read("Option.ini").find("HotelId= 12 "), std::string::npos);
  EXPECT_EQ(Key("LLock"), "1");
  EXPECT_EQ(Key("CurrentCardNo"), "41");
  EXPECT_EQ(Key("DoorlockType"), Option->DoorlockType);
  EXPECT_EQ(Key("PortName"), "");
  const std::vector<TShown> shown = TMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, QStringLiteral("提示"));
  EXPECT_EQ(shown[0].Text, QStringLiteral("请重新启动程序,以启用设置的参数！"));
  EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Information);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(OptionFormTest, CancelAndEscapeLeaveOptionIniAndTheSettingsUntouched) {
  Dir.Write("Option.ini", "[DoorlockOption]\r\nPortName=COM1\r\nHotelId=7\r\n");
  Option->Load();
  for (bool escape : {false, true}) {
    TOptionForm form;
    form.show();
    Find<QLineEdit>(form, "HotelIdEdit")->setText(QStringLiteral("99"));
    // Index 0 is USB, so both the port and the hotel id differ from the file when the dialog is
    // left.
    Find<QComboBox>(form, "PortNameCmb")->setCurrentIndex(0);

    if (escape) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&form, &press);
    } else {
      Click(form, "CancelBtn");
    }

    EXPECT_FALSE(form.isVisible());
  }
  // The whole text is compared, so a save that merely added keys with their defaults would be
  // noticed too.
  EXPECT_EQ(Dir.Read("Option.ini"), "[DoorlockOption]\r\nPortName=COM1\r\nHotelId=7\r\n");
  EXPECT_EQ(Option->HotelId, "7");
  EXPECT_TRUE(TMessageBox::TakeShown().empty());
}

TEST_F(OptionFormTest, FailedSaveShowsTheWriterErrorAndStillCloses) {
  // The directory named here has not been created, so the file cannot be written.
  Option->FileName = Dir.File("missing/Option.ini");
  TOptionForm form;
  form.show();
  Find<QLineEdit>(form, "HotelIdEdit")->setText(QStringLiteral("55"));

  Click(form, "OKBtn");

  const std::vector<TShown> shown = TMessageBox::TakeShown();
  // A single message is expected: the error takes the place of the request to restart.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
  EXPECT_EQ(shown[0].Text, QString::fromStdString("Unable to write to " + Option->FileName));
  EXPECT_FALSE(form.isVisible());
  // The typed value stays in Option although it did not reach the file, so the two differ after a
  // failed save.
  EXPECT_EQ(Option->HotelId, "55");
}

TEST_F(OptionFormTest, DriverShowOptionShowsThisDialogOnceInstalled) {
  InstallOptionForm();
  QString caption;
  // ShowOption blocks until the dialog closes, so the click is queued first and runs inside the
  // dialog's event loop. Leaving by CancelBtn saves nothing.
  QTimer::singleShot(0, [&caption] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    caption = modal->windowTitle();
    modal->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
  });

  TV9RFDoorlock driver;
  driver.ShowOption();

  EXPECT_EQ(caption, QStringLiteral("V9RFL32(USB)门锁接口配置"));
  // This hook is static and outlives the driver, so it is cleared for the tests that run later in
  // the same process.
  TV9RFDoorlock::ShowOptionDialog = nullptr;
}

}  // namespace
