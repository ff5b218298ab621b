/*
 * Drives the prompt for the administrator password in two ways: as a form that the test shows and
 * answers through Enter, or as the modal run of CheckAdminPassword, answered by a handler set with
 * OnNextModal. The entry is checked against SysOption->Password, which is the default unless a
 * test writes Option.ini and calls ReloadSettings before it opens the form. A wrong entry shows
 * itself by a dialog that stays open and by one message box taken with TakeShown, while a
 * cancelled prompt shows no box.
 */
#include "admin/CheckPasswordFormUnit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "store/SysOptionUnit.h"
#include "tests/support/WidgetFixture.h"
#include "tests/ui/ModalDriver.h"
#include "ui/MessageBoxUnit.h"

namespace {

class CheckPasswordForm : public TWidgetFixture {
 protected:
  // Types `text` and presses OK on a shown form; true when the form accepted it.
  bool Enter(TCheckPasswordForm& form, const QString& text) {
    Edit(form)->setText(text);
    Button(form, "btnOK")->click();
    // Needs a form that is already shown, or the visibility half proves nothing.
    return form.result() == QDialog::Accepted && !form.isVisible();
  }
  static QLineEdit* Edit(QWidget& form) { return form.findChild<QLineEdit*>("edtPswd"); }
  static QPushButton* Button(QWidget& form, const char* name) {
    return form.findChild<QPushButton*>(name);
  }
};

// The widgets Tab visits, in order, starting from `first`.
std::vector<QString> TabOrder(QWidget* first) {
  std::vector<QString> names;
  QWidget* widget = first;
  // The focus chain is a ring through the window's widgets, so the walk ends when it is back at
  // the first. Testing at the end of the loop lets the first widget be listed too, and the limit
  // of 10 names stops a walk that keeps finding widgets without coming back.
  do {
    // The chain also holds widgets that Tab skips, such as labels, so they are filtered by focus
    // policy and enabled state.
    if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isEnabled()) {
      names.push_back(widget->objectName());
    }
    widget = widget->nextInFocusChain();
  } while (widget != first && names.size() < 10);
  return names;
}

}  // namespace

TEST_F(CheckPasswordForm, LooksAsDesigned) {
  TCheckPasswordForm form(nullptr);

  EXPECT_EQ(form.windowTitle(), QStringLiteral("请输入管理员密码"));
  EXPECT_EQ(form.size(), QSize(306, 140));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.font().pixelSize(), 12);
  // value(0) gives an empty string for an empty list, so a missing font family fails the check
  // instead of crashing.
  EXPECT_EQ(form.font().families().value(0), QStringLiteral("宋体"));
  EXPECT_EQ(form.findChild<QWidget*>("Label1")->property("text").toString(),
            QStringLiteral("密码："));
  EXPECT_EQ(Edit(form)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Button(form, "btnOK")->text(), QStringLiteral("确定"));
  EXPECT_TRUE(Button(form, "btnOK")->isDefault());
  EXPECT_EQ(Button(form, "btnCancel")->text(), QStringLiteral("取消"));
  EXPECT_EQ(form.focusWidget(), Edit(form));
  EXPECT_EQ(TabOrder(Edit(form)), (std::vector<QString>{"edtPswd", "btnOK", "btnCancel"}));
}

TEST_F(CheckPasswordForm, DefaultPasswordAcceptedWithBlanksAroundIt) {
  // setText can put a tab into the field, whereas pressing the Tab key would move the focus.
  for (const QString& typed :
       {QStringLiteral("varkel"), QStringLiteral("  varkel "), QStringLiteral("\tvarkel\t")}) {
    TCheckPasswordForm form(nullptr);
    form.show();
    EXPECT_TRUE(Enter(form, typed)) << typed.toStdString();
  }
  EXPECT_TRUE(TMessageBox::TakeShown().empty());
  // Accepting the default password must not write it to a file.
  EXPECT_FALSE(Dir.Exists("Option.ini"));
}

TEST_F(CheckPasswordForm, WrongPasswordKeepsTheDialogOpenWithTextAndFocus) {
  // Covers wrong case, a text one letter short and an empty entry.
  for (const QString& typed : {QStringLiteral("VARKEL"), QStringLiteral("Varkel"),
                               QStringLiteral("varke"), QStringLiteral("")}) {
    TCheckPasswordForm form(nullptr);
    form.show();
    // Takes the focus away from the field, so that the check below proves the refusal brings it
    // back.
    Button(form, "btnOK")->setFocus();

    EXPECT_FALSE(Enter(form, typed)) << typed.toStdString();

    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Edit(form)->text(), typed);
    EXPECT_EQ(form.focusWidget(), Edit(form));
    const auto shown = TMessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(shown[0].Text, QStringLiteral("密码错误 ！"));
    EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
  }
}

TEST_F(CheckPasswordForm, SecondTryAfterAWrongOneIsAccepted) {
  TCheckPasswordForm form(nullptr);
  form.show();
  EXPECT_FALSE(Enter(form, "wrong"));
  // Two refusals in a row do not lock the form: the same instance still takes the right password
  // afterwards.
  EXPECT_FALSE(Enter(form, "wrong again"));
  EXPECT_TRUE(Enter(form, "varkel"));
}

TEST_F(CheckPasswordForm, PlainTextPasswordOfAnOlderFileIsAccepted) {
  Dir.Write("Option.ini", "[SysOption]\r\nPassword=Front Desk 9\r\n");
  ReloadSettings();
  TCheckPasswordForm form(nullptr);
  form.show();

  // A password in the file replaces the default, which then no longer opens the prompt.
  EXPECT_FALSE(Enter(form, "varkel"));
  EXPECT_FALSE(Enter(form, "front desk 9"));
  // Only the blanks around the entry are cut; those between the words count.
  EXPECT_TRUE(Enter(form, " Front Desk 9 "));
}

TEST_F(CheckPasswordForm, EnterInThePasswordFieldAcceptsTheModalRun) {
  // Set before CheckAdminPassword, which blocks until the dialog closes.
  OnNextModal([](QWidget* modal) {
    Edit(*modal)->setText("varkel");
    QTest::keyClick(Edit(*modal), Qt::Key_Return);
  });
  EXPECT_TRUE(CheckAdminPassword());
}

TEST_F(CheckPasswordForm, EscCancelAndCloseBoxRefuse) {
  // Each way types the right password first, so a refusal can come only from how the dialog was
  // closed.
  const std::vector<std::function<void(QWidget*)>> ways = {
      [](QWidget* modal) {
        Edit(*modal)->setText("varkel");
        QTest::keyClick(Edit(*modal), Qt::Key_Escape);
      },
      [](QWidget* modal) {
        Edit(*modal)->setText("varkel");
        Button(*modal, "btnCancel")->click();
      },
      [](QWidget* modal) {
        Edit(*modal)->setText("varkel");
        modal->close();
      },
  };
  for (const auto& way : ways) {
    OnNextModal(way);
    EXPECT_FALSE(CheckAdminPassword());
  }
  EXPECT_TRUE(TMessageBox::TakeShown().empty());
}
