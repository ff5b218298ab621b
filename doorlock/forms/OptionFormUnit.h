#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The lock options dialog: port, hotel code and dead-lock flag of the global Option. OK saves
// Option to Option.ini and asks for a restart; Cancel changes nothing.
class TOptionForm : public QDialog {
  Q_OBJECT

 public:
  explicit TOptionForm(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The controls, named as their object names (tests find them by those).
  QLabel* Label3;
  QComboBox* PortNameCmb;
  QLabel* Label1;
  QLineEdit* HotelIdEdit;
  QCheckBox* LLockChk;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  void FormCreate();
  void OKBtnClick();
  void CancelBtnClick();

  void CreateControls();
  void SaveOption();
};

// Creates the dialog without an owner, shows it modally and frees it.
void ShowOptionForm();

// Makes the V9RF driver's ShowOption show this dialog; the program calls it once at start-up.
void InstallOptionForm();
