// Renders every window and dialog to PNG files for a person to look at (scripts/screenshots.sh).
// Skipped unless DOORLOCK_SCREENSHOT_DIR names the folder to write them to.
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTest>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "admin/ChangePasswordFormUnit.h"
#include "admin/CheckPasswordFormUnit.h"
#include "app/AboutFormUnit.h"
#include "app/MainFormUnit.h"
#include "doorlock/forms/DoorlockTestFormUnit.h"
#include "doorlock/forms/OptionFormUnit.h"
#include "tests/app/AppFixture.h"

namespace {

class Screenshot : public TAppFixture {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("DOORLOCK_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') {
      // The macro returns from SetUp, so the fixture is not prepared and the test body does not
      // run.
      GTEST_SKIP() << "DOORLOCK_SCREENSHOT_DIR is not set";
    }
    Folder = QString::fromUtf8(dir) + QStringLiteral("/");
    TAppFixture::SetUp();
  }

  void Save(QWidget& widget, const char* name) {
    widget.show();
    // Lets layout and painting finish before the picture is taken.
    QApplication::processEvents();
    const QString file = Folder + QString::fromLatin1(name) + QStringLiteral(".png");
    // Saving fails when the folder does not exist, as nothing here creates it; the full file name
    // is then reported.
    EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
  }

  QString Folder;
};

}  // namespace

TEST_F(Screenshot, MainWindowAndMenus) {
  TMainForm form;
  Save(form, "main-window");
  for (const char* name : {"FileMenu", "ToolMenu", "HelpMenu"}) {
    auto* menu = form.findChild<QMenu*>(QString::fromLatin1(name));
    // popup() returns at once, whereas exec() would wait for a choice and the menu could not be
    // grabbed.
    menu->popup(form.mapToGlobal(QPoint(0, 0)));
    Save(*menu, name);
    menu->hide();
  }
}

TEST_F(Screenshot, Dialogs) {
  // The dialogs are shown without being run modally, so Save returns and no answer is needed. Each
  // stays open until the test ends, since grab() renders just the one widget.
  TAboutForm about;
  Save(about, "about");
  TCheckPasswordForm check(nullptr);
  Save(check, "check-password");
  TChangePasswordForm change(nullptr);
  Save(change, "change-password");
  TOptionForm options;
  Save(options, "lock-options");
  TDoorlockTestForm lockTest;
  Save(lockTest, "lock-test");
}
