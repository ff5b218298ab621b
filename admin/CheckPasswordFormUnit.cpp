/*
 * Prompts for the administrator password and turns the dialog's result into a bool. btnOKClick
 * checks the trimmed entry against the shared SysOption through TPasswordHash::Verify, which takes
 * both hashed and plain-text values. A match accepts the dialog; anything else shows an error and
 * leaves it open, with no count of the tries.
 */
#include "admin/CheckPasswordFormUnit.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <string>

#include "admin/AdminDialogStyle.h"
#include "admin/PasswordHashUnit.h"
#include "platform/TextRules.h"
#include "store/SysOptionUnit.h"
#include "ui/MessageBoxUnit.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  // The lock picture below comes from this resource, so the registration goes first.
  InitAdminResources();
  setObjectName(QStringLiteral("CheckPasswordForm"));
  setWindowTitle(QStringLiteral("请输入管理员密码"));
  setFont(AdminDialogFont());
  setFixedSize(306, 140);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(16, 20, 32, 32);
  Image1->setPixmap(QPixmap(QStringLiteral(":/admin/lock32.png")));

  Label1 = new QLabel(QStringLiteral("密码："), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(64, 34, 44, 16);

  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName(QStringLiteral("edtPswd"));
  edtPswd->setGeometry(110, 30, 176, 22);
  edtPswd->setEchoMode(QLineEdit::Password);

  btnOK = new QPushButton(QStringLiteral("确定"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(126, 96, 75, 25);
  btnOK->setDefault(true);

  btnCancel = new QPushButton(QStringLiteral("取消"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(211, 96, 75, 25);

  setTabOrder(edtPswd, btnOK);
  setTabOrder(btnOK, btnCancel);
  edtPswd->setFocus();

  connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick() {
  const std::string entered(TrimControl(edtPswd->text().toStdString()));
  // The null test comes first: without loaded settings no entry is accepted, and Password is not
  // touched.
  if (SysOption && TPasswordHash::Verify(SysOption->Password, entered)) {
    accept();
    return;
  }
  TMessageBox::Show(this, QStringLiteral("密码错误 ！"), TMessageBox::TIcon::Error);
  // A click on OK can take the focus, so it is put back for the next try; the wrong text is left
  // in the field.
  edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget* owner) {
  TCheckPasswordForm form(owner != nullptr ? owner : QApplication::activeWindow());
  return form.exec() == QDialog::Accepted;
}
