#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Asks for the administrator password before a guarded command; stays open until the right
// password is given or the operator cancels.
class TCheckPasswordForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCheckPasswordForm(QWidget* owner);

 private:
  void btnOKClick();

  QLabel* Image1;
  QLabel* Label1;
  QLineEdit* edtPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

// Shows the password prompt modally over `owner` (the active window when null). True exactly when
// the operator entered the administrator password; Cancel, Esc and the close box give false.
bool CheckAdminPassword(QWidget* owner = nullptr);
