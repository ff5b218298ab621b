/*
 * Builds a fixed-size modal dialog with two masked fields and carries the new password from them
 * into the settings. The OK button runs btnOKClick, which trims both entries, compares them and
 * asks TPasswordRule for a refusal before it hands the text to SavePassword. That method puts a
 * hash into the shared SysOption and saves it, so the settings must be loaded by then. A step that
 * fails shows a message and leaves the dialog open for another try; success closes it with accept.
 */
#include "admin/ChangePasswordFormUnit.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <exception>
#include <stdexcept>
#include <string>

#include "admin/AdminDialogStyle.h"
#include "admin/PasswordHashUnit.h"
#include "admin/PasswordRuleUnit.h"
#include "platform/TextRules.h"
#include "store/SysOptionUnit.h"
#include "ui/MessageBoxUnit.h"

namespace {

QLineEdit* PasswordEdit(QWidget* parent, const QString& name, int top) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(160, top, 166, 22);
  edit->setEchoMode(QLineEdit::Password);
  // The field counts UTF-16 units while the rule counts code points, of which there are never
  // more, so text that fits here also passes the rule's length limit.
  edit->setMaxLength(TPasswordRule::MaxLength);
  return edit;
}

}  // namespace

TChangePasswordForm::TChangePasswordForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  // Has to run before the QPixmap below is made, or the ":/admin/" path is not found and the label
  // stays blank.
  InitAdminResources();
  setObjectName(QStringLiteral("ChangePasswordForm"));
  setWindowTitle(QStringLiteral("更改管理员密码"));
  setFont(AdminDialogFont());
  setFixedSize(346, 163);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(16, 20, 48, 48);
  Image1->setPixmap(QPixmap(QStringLiteral(":/admin/change48.png")));

  Label1 = new QLabel(QStringLiteral("新密码："), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(76, 29, 80, 16);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  Label2 = new QLabel(QStringLiteral("新密码确认："), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(76, 63, 80, 16);
  Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  edtPswd = PasswordEdit(this, QStringLiteral("edtPswd"), 26);
  edtConfirmPswd = PasswordEdit(this, QStringLiteral("edtConfirmPswd"), 60);
  Label1->setBuddy(edtPswd);
  Label2->setBuddy(edtConfirmPswd);

  btnOK = new QPushButton(QStringLiteral("确定"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(166, 120, 75, 25);
  btnOK->setDefault(true);

  btnCancel = new QPushButton(QStringLiteral("取消"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(251, 120, 75, 25);

  setTabOrder(edtPswd, edtConfirmPswd);
  setTabOrder(edtConfirmPswd, btnOK);
  setTabOrder(btnOK, btnCancel);
  edtPswd->setFocus();

  connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick() {
  // Both entries are trimmed before they are compared and hashed. The check dialog trims what it
  // is given in the same way, so the two must change together or a password set here may not match
  // there.
  const std::string password(TrimControl(edtPswd->text().toStdString()));
  const std::string confirmation(TrimControl(edtConfirmPswd->text().toStdString()));
  if (password != confirmation) {
    TMessageBox::Show(this, QStringLiteral("您两次输入的密码不一致，请重新输入！"),
                      TMessageBox::TIcon::Error);
    return;
  }
  // Two empty fields still set an empty password, as they always have; the rest of the rule is
  // what the command line applies too.
  if (const std::string refusal = TPasswordRule::Refusal(password, true); !refusal.empty()) {
    TMessageBox::Show(this, QString::fromStdString(refusal), TMessageBox::TIcon::Error);
    return;
  }
  if (!SavePassword(password)) {
    return;
  }
  TMessageBox::Show(this, QStringLiteral("管理员密码更改成功！"), TMessageBox::TIcon::Information);
  accept();
}

bool TChangePasswordForm::SavePassword(const std::string& password) {
  try {
    if (!SysOption) {
      throw std::runtime_error("The settings are not loaded.");
    }
    // When Make throws, the assignment does not happen and Save is not reached, so the old
    // password stays in force.
    SysOption->Password = TPasswordHash::Make(password);
    SysOption->Save();
    // Worked out again rather than simply cleared, because the operator may have typed the default
    // password as the new one.
    DefaultAdminPasswordInUse = TPasswordHash::IsDefault(SysOption->Password);
    return true;
  } catch (const std::exception& error) {
    TMessageBox::ShowError(this, error);
    return false;
  }
}

void ChangeAdminPassword(QWidget* owner) {
  TChangePasswordForm form(owner != nullptr ? owner : QApplication::activeWindow());
  form.exec();
}
