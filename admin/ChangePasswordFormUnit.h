#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Sets a new administrator password, entered twice, and saves it to Option.ini. It does not ask for
// the old one: the caller has checked it.
class TChangePasswordForm : public QDialog {
  Q_OBJECT

 public:
  explicit TChangePasswordForm(QWidget* owner);

 private:
  void btnOKClick();
  // Stores the new password; false (after the error box) when Option.ini could not be written.
  bool SavePassword(const std::string& password);

  QLabel* Image1;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* edtPswd;
  QLineEdit* edtConfirmPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

// Shows the password change modally over `owner` (the active window when null).
void ChangeAdminPassword(QWidget* owner = nullptr);
