/*
 * Drives the dialog that changes the administrator password through its own widgets and judges it
 * by the message box shown, the state of the dialog, SysOption->Password and the text of
 * Option.ini. A change runs from Change, which fills both fields and clicks btnOK, to the file,
 * read back by StoredPassword, and on to the password prompt, tried by Accepts. The tests share
 * the global SysOption and the list of shown message boxes. A test that needs its own settings
 * therefore writes Option.ini and calls ReloadSettings before it builds a form, and takes its
 * boxes with TakeShown before anything else empties the list.
 */
#include "admin/ChangePasswordFormUnit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "admin/CheckPasswordFormUnit.h"
#include "admin/PasswordHashUnit.h"
#include "admin/PasswordRuleUnit.h"
#include "store/SysOptionUnit.h"
#include "tests/support/WidgetFixture.h"
#include "tests/ui/ModalDriver.h"
#include "ui/MessageBoxUnit.h"

namespace {

class ChangePasswordForm : public TWidgetFixture {
 protected:
  static QLineEdit* Edit(QWidget& form, const char* name) {
    // findChild gives null when no child has this name and type, so a renamed widget crashes the
    // test instead of failing an expectation. The parameter is a plain QWidget so that the
    // handlers given to OnNextModal can use the helper too.
    return form.findChild<QLineEdit*>(name);
  }
  static QPushButton* Button(QWidget& form, const char* name) {
    return form.findChild<QPushButton*>(name);
  }
  // Fills both fields of a shown form and presses OK; true when the form closed with OK.
  static bool Change(TChangePasswordForm& form, const QString& password,
                     const QString& confirmation) {
    Edit(form, "edtPswd")->setText(password);
    Edit(form, "edtConfirmPswd")->setText(confirmation);
    Button(form, "btnOK")->click();
    // A QDialog starts with the result Rejected, so a refused click leaves the first half false.
    // The second half tells something only if the form was shown before, since a form never shown
    // is not visible either.
    return form.result() == QDialog::Accepted && !form.isVisible();
  }
  // What the password prompt makes of `typed`, as the operator would meet it.
  static bool Accepts(const QString& typed) {
    TCheckPasswordForm check(nullptr);
    check.show();
    check.findChild<QLineEdit*>("edtPswd")->setText(typed);
    check.findChild<QPushButton*>("btnOK")->click();
    // Drops the box that a refused password brings up, so that it is not counted by a later
    // TakeShown. Boxes of the caller still waiting here are lost as well, so take those before
    // calling Accepts.
    TMessageBox::TakeShown();
    return check.result() == QDialog::Accepted;
  }
  // The value of "Password" as the file holds it.
  std::string StoredPassword() const {
    const std::string text = Dir.Read("Option.ini");
    const auto start = text.find("Password=");
    // A file without the key gives the same empty string as a key with an empty value.
    if (start == std::string::npos) {
      return {};
    }
    const auto end = text.find_first_of("\r\n", start);
    // 9 is the length of "Password=". In "[SysOption]\r\nPassword=old\r\n" start is 13 and end is
    // 25, so this takes 3 characters from 22, "old". If no line break follows, end is npos, the
    // count becomes huge and substr stops at the end of the text.
    return text.substr(start + 9, end - start - 9);
  }
};

}  // namespace

TEST_F(ChangePasswordForm, LooksAsDesigned) {
  TChangePasswordForm form(nullptr);

  EXPECT_EQ(form.windowTitle(), QStringLiteral("更改管理员密码"));
  EXPECT_EQ(form.size(), QSize(346, 163));
  // Equal minimum and maximum sizes mean that the operator cannot resize the dialog.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.font().pixelSize(), 12);
  EXPECT_EQ(form.findChild<QWidget*>("Label1")->property("text").toString(),
            QStringLiteral("新密码："));
  EXPECT_EQ(form.findChild<QWidget*>("Label2")->property("text").toString(),
            QStringLiteral("新密码确认："));
  EXPECT_EQ(Edit(form, "edtPswd")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Edit(form, "edtConfirmPswd")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Button(form, "btnOK")->text(), QStringLiteral("确定"));
  EXPECT_TRUE(Button(form, "btnOK")->isDefault());
  EXPECT_EQ(Button(form, "btnCancel")->text(), QStringLiteral("取消"));
  // focusWidget names the child that gets the focus once the window is active, so this holds
  // although the form is never shown.
  EXPECT_EQ(form.focusWidget(), Edit(form, "edtPswd"));
  EXPECT_EQ(Edit(form, "edtPswd")->nextInFocusChain(), Edit(form, "edtConfirmPswd"));
}

TEST_F(ChangePasswordForm, MismatchIsReportedAndChangesNothing) {
  TChangePasswordForm form(nullptr);
  form.show();
  // The form starts with the focus in edtPswd. Moving it first lets the check below notice a
  // refusal that sends the focus back there.
  Edit(form, "edtConfirmPswd")->setFocus();

  // The two texts differ only in the case of one letter, so the comparison has to be
  // case-sensitive.
  EXPECT_FALSE(Change(form, "new one", "New one"));

  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Edit(form, "edtPswd")->text(), QStringLiteral("new one"));
  EXPECT_EQ(Edit(form, "edtConfirmPswd")->text(), QStringLiteral("New one"));
  EXPECT_EQ(form.focusWidget(), Edit(form, "edtConfirmPswd"));
  const auto shown = TMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, QStringLiteral("提示"));
  EXPECT_EQ(shown[0].Text, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
  EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
  EXPECT_EQ(SysOption->Password, "varkel");
  // No Option.ini existed before, so its absence shows that the refused change wrote nothing.
  EXPECT_FALSE(Dir.Exists("Option.ini"));
}

TEST_F(ChangePasswordForm, NewPasswordIsStoredAsAHashWithoutTheBlanks) {
  TChangePasswordForm form(nullptr);
  form.show();

  // Blanks are cut from both ends before the fields are compared, so these two match, and the
  // blank inside stays. The cut also comes before the check for control characters: the tab at the
  // end passes here, while a tab inside a password is refused.
  EXPECT_TRUE(Change(form, "  Night Shift ", "Night Shift\t"));

  const auto shown = TMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, QStringLiteral("提示"));
  EXPECT_EQ(shown[0].Text, QStringLiteral("管理员密码更改成功！"));
  EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Information);

  const std::string stored = StoredPassword();
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  // Searches the whole file and not just the value of the key, so plain text left on another line
  // would be found too.
  EXPECT_EQ(Dir.Read("Option.ini").find("Night"), std::string::npos);
  EXPECT_TRUE(TPasswordHash::Verify(stored, "Night Shift"));
  // Two hashes of one password differ, so equality shows that memory and file hold the result of
  // the same hashing.
  EXPECT_EQ(SysOption->Password, stored);

  // Accepted at once, and after a restart from the file.
  EXPECT_TRUE(Accepts(" Night Shift"));
  EXPECT_FALSE(Accepts("varkel"));
  EXPECT_FALSE(Accepts("night shift"));
  // Replaces the settings in memory with those of the file, so the next check depends on what was
  // saved.
  ReloadSettings();
  EXPECT_TRUE(Accepts("Night Shift"));
}

// The program stops saying that every site's password is in use once it is changed, and says it
// again when an operator sets the default back.
TEST_F(ChangePasswordForm, AChangeEndsOrRenewsTheDefaultPasswordNotice) {
  // The flag is a global, so the test sets its starting value itself and clears it at the end to
  // leave nothing for later tests.
  DefaultAdminPasswordInUse = true;
  TChangePasswordForm form(nullptr);
  form.show();
  EXPECT_TRUE(Change(form, "Night Shift", "Night Shift"));
  EXPECT_FALSE(DefaultAdminPasswordInUse);

  TChangePasswordForm again(nullptr);
  again.show();
  EXPECT_TRUE(Change(again, QString::fromUtf8(TPasswordHash::Default()),
                     QString::fromUtf8(TPasswordHash::Default())));
  EXPECT_TRUE(DefaultAdminPasswordInUse);
  TMessageBox::TakeShown();
  DefaultAdminPasswordInUse = false;
}

TEST_F(ChangePasswordForm, TwoEmptyFieldsMakeTheEmptyPassword) {
  TChangePasswordForm form(nullptr);
  form.show();

  // Both fields come down to the empty text once the blanks are cut, so they match. The prompt
  // cuts blanks as well, which is why it takes three spaces below.
  EXPECT_TRUE(Change(form, "", "   "));

  EXPECT_TRUE(Accepts(""));
  EXPECT_TRUE(Accepts("   "));
  EXPECT_FALSE(Accepts("varkel"));
}

// The rule the command line applies too: what the password prompt could never take again is
// refused with the reason, and nothing is stored.
TEST_F(ChangePasswordForm, APasswordThePromptCannotTakeIsRefusedWithTheReason) {
  Dir.Write("Option.ini", "[SysOption]\r\nPassword=old\r\n");
  ReloadSettings();
  // Each control character stands inside the text or in front of visible characters, where cutting
  // blanks at the ends cannot remove it.
  for (const QString& password :
       {QStringLiteral("night\tshift"), QStringLiteral("a\u0085b"), QStringLiteral("esc\x1b[2J")}) {
    SCOPED_TRACE(password.toStdString());
    TChangePasswordForm form(nullptr);
    form.show();

    // Both fields get the same text, so a mismatch cannot be the cause of the refusal.
    EXPECT_FALSE(Change(form, password, password));

    EXPECT_TRUE(form.isVisible());
    const auto shown = TMessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, QStringLiteral("新密码中有控制字符：密码框无法输入它"));
    EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
  }
  EXPECT_EQ(SysOption->Password, "old");
  EXPECT_EQ(Dir.Read("Option.ini"), "[SysOption]\r\nPassword=old\r\n");

  // The fields take no more than the rule allows; the longest is stored whole.
  TChangePasswordForm form(nullptr);
  form.show();
  const QString longest(TPasswordRule::MaxLength, QChar(u'密'));
  // The fields cut their text at MaxLength, so "x" and "y" fall away and the rest matches. Without
  // that limit the two would differ in the last character and the change would be refused.
  EXPECT_TRUE(Change(form, longest + "x", longest + "y"));
  // Each of these characters takes three bytes in UTF-8, so a limit of 64 characters means 192
  // bytes to hash. Code that cut by bytes would fail here.
  EXPECT_TRUE(TPasswordHash::Verify(StoredPassword(), longest.toStdString()));
  TMessageBox::TakeShown();
}

TEST_F(ChangePasswordForm, SaveFailureShowsTheErrorAndKeepsTheDialogOpen) {
  // The directory "missing" is never created. Load falls back to the defaults without complaint,
  // and only the later Save throws, which the form has to turn into a message box.
  SysOption = std::make_unique<TSysOption>(Dir.File("missing/Option.ini"));
  SysOption->Load();
  TChangePasswordForm form(nullptr);
  form.show();

  EXPECT_FALSE(Change(form, "abc", "abc"));

  EXPECT_TRUE(form.isVisible());
  const auto shown = TMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, QApplication::applicationDisplayName());
  EXPECT_EQ(shown[0].Text,
            QString::fromStdString("Unable to write to " + Dir.File("missing/Option.ini")));
  EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
}

TEST_F(ChangePasswordForm, CancelLeavesPasswordAndFileAlone) {
  Dir.Write("Option.ini", "[SysOption]\r\nPassword=old\r\n");
  ReloadSettings();
  // The handler has to be in place before ChangeAdminPassword, which runs the dialog modally and
  // returns only once something has closed it.
  OnNextModal([](QWidget* modal) {
    Edit(*modal, "edtPswd")->setText("new");
    Edit(*modal, "edtConfirmPswd")->setText("new");
    // Both fields hold the same valid password, so only the Escape key can be the reason that
    // nothing is stored.
    QTest::keyClick(Edit(*modal, "edtConfirmPswd"), Qt::Key_Escape);
  });

  ChangeAdminPassword();

  EXPECT_EQ(SysOption->Password, "old");
  EXPECT_EQ(Dir.Read("Option.ini"), "[SysOption]\r\nPassword=old\r\n");
  EXPECT_TRUE(TMessageBox::TakeShown().empty());
}

TEST_F(ChangePasswordForm, EnterSavesFromTheModalRun) {
  OnNextModal([](QWidget* modal) {
    Edit(*modal, "edtPswd")->setText("desk");
    Edit(*modal, "edtConfirmPswd")->setText("desk");
    // The key goes to the field and not to the button: Return reaches btnOK because it is the
    // default button of the dialog.
    QTest::keyClick(Edit(*modal, "edtConfirmPswd"), Qt::Key_Return);
  });

  ChangeAdminPassword();

  // No Option.ini was written beforehand, so the value read here also shows that saving creates
  // the file.
  EXPECT_TRUE(TPasswordHash::Verify(StoredPassword(), "desk"));
}
