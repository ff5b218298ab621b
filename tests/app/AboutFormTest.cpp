/*
 * Checks the texts and the fixed layout of the about dialog, the ways to close it, and that
 * ShowAbout leaves no dialog behind. Widgets are found by object name, so those names have to stay
 * in step with the form.
 */
#include "app/AboutFormUnit.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/ModalDriver.h"

namespace {

QString LabelText(QWidget& form, const char* name) {
  return form.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

int AboutFormsAlive() {
  int alive = 0;
  // topLevelWidgets lists hidden windows too, so a dialog that was closed but not deleted still
  // counts.
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    alive += qobject_cast<const TAboutForm*>(window) != nullptr ? 1 : 0;
  }
  return alive;
}

}  // namespace

TEST(AboutForm, ShowsNameVersionAndMaker) {
  TAboutForm form;

  EXPECT_EQ(form.windowTitle(), QStringLiteral("关于 Corvane门锁接口"));
  EXPECT_EQ(form.size(), QSize(413, 262));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(LabelText(form, "lblAppTitle"), QStringLiteral("Corvane门锁接口"));
  EXPECT_EQ(LabelText(form, "lblVersion"), QStringLiteral("版本 1.0.0.0"));
  EXPECT_TRUE(LabelText(form, "lblCopyright").contains(QStringLiteral("Corvane")));
  EXPECT_FALSE(LabelText(form, "lblCompany").isEmpty());
  EXPECT_EQ(form.findChild<QLabel*>("lblAppTitle")->pos(), QPoint(156, 16));
  EXPECT_EQ(form.findChild<QLabel*>("lblCompany")->pos(), QPoint(156, 72));

  auto* picture = form.findChild<QLabel*>("Image1");
  EXPECT_EQ(picture->geometry(), QRect(12, 12, 132, 238));
  EXPECT_EQ(picture->pixmap().size(), QSize(132, 238));

  auto* memo = form.findChild<QPlainTextEdit*>("mmo");
  EXPECT_EQ(memo->geometry(), QRect(156, 96, 245, 125));
  EXPECT_FALSE(memo->isEnabled());
  EXPECT_TRUE(memo->toPlainText().isEmpty());
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  auto* ok = form.findChild<QPushButton*>("btnOK");
  // text() keeps the ampersand that makes O the shortcut letter of the button.
  EXPECT_EQ(ok->text(), QStringLiteral("确定(&O)"));
  EXPECT_EQ(ok->geometry(), QRect(330, 230, 73, 23));
}

TEST(AboutForm, OkAndCloseBoxCloseIt) {
  TAboutForm form;
  form.show();
  form.findChild<QPushButton*>("btnOK")->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);

  // Shows the same instance again, which works only because closing hides the dialog and does not
  // delete it.
  form.show();
  form.close();
  EXPECT_FALSE(form.isVisible());
}

TEST(AboutForm, EachShowingIsANewDialogFreedAfterwards) {
  // The second pass shows that the first left nothing behind that hinders another showing.
  for (int showing = 0; showing < 2; ++showing) {
    QString title;
    // Set before ShowAbout, which returns only after this handler has closed the dialog, so the
    // reference to title stays valid. If no dialog appeared, title would stay empty and fail the
    // check below.
    OnNextModal([&title](QWidget* modal) {
      title = modal->windowTitle();
      modal->findChild<QPushButton*>("btnOK")->click();
    });
    ShowAbout();
    EXPECT_EQ(title, QStringLiteral("关于 Corvane门锁接口"));
    // The dialog has to be gone by the time ShowAbout returns, as no event loop runs in between to
    // carry out a delayed deletion.
    EXPECT_EQ(AboutFormsAlive(), 0);
  }
}
