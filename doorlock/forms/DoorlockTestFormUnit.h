#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

#include "platform/DateTime.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The lock test dialog: works the global Doorlock by hand and writes test cards through the same
// card start rules and record store calls as an issue request. Every driver and store call holds
// DeviceMutex(); errors are shown in the standard error box.
class TDoorlockTestForm : public QDialog {
  Q_OBJECT

 public:
  // `clock` gives the current local date-time (Now when empty).
  explicit TDoorlockTestForm(QWidget* parent = nullptr, std::function<TDateTime()> clock = {});

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The controls, named as their object names (tests find them by those).
  QPushButton* OpenPortBtn;
  QPushButton* beepBtn;
  QPushButton* ClosePortBtn;
  QLabel* Label2;
  QLineEdit* RoomBuildingCodeTxt;
  QLabel* Label3;
  QLineEdit* RoomFloorCodeTxt;
  QLabel* Label4;
  QLineEdit* RoomNoTxt;
  QLabel* Label7;
  QLineEdit* CheckInDateTimeTxt;
  QLabel* Label8;
  QLineEdit* CheckOutDateTimeTxt;
  QPushButton* WriteCardBtn;
  QCheckBox* IsCopyCheckBox;
  QLabel* Label1;
  QLineEdit* CardNoTxt;
  QPushButton* ReadCardBtn;
  QPushButton* EraseCardBtn;

  void FormCreate();
  void OpenPortBtnClick();
  void ClosePortBtnClick();
  void beepBtnClick();
  void ReadCardBtnClick();
  void EraseCardBtnClick();
  void WriteCardBtnClick();

  void CreateControls();
  void ConnectHandlers();
  // Runs a handler; an error ends it and is shown once the device lock is released.
  void Guarded(const std::function<void()>& handler);
  void WriteTestCard();

  std::function<TDateTime()> Clock_;
};

// Creates the dialog without an owner, shows it modally and frees it.
void ShowDoorlockTest();
