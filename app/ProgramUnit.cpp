#include "app/ProgramUnit.h"

#include <QApplication>
#include <QEventLoop>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "app/MainFormUnit.h"
#include "app/TerminationSignalUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/V9RFDoorlockUnit.h"
#include "doorlock/forms/OptionFormUnit.h"
#include "platform/DateTime.h"
#include "platform/HostName.h"
#include "platform/IniFile.h"
#include "platform/ProgramDir.h"
#include "platform/TextRules.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "store/SysOptionUnit.h"

namespace {

bool Unset(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0';
}

}  // namespace

void StartupOption(const std::string& programDir) {
  Option = std::make_unique<TOption>(programDir + "Option.ini");
  Option->Load();
}

void StartupLogFile(const std::string& programDir) {
  LogFile = std::make_unique<TLogFile>(programDir + FormatYyyymmdd(Now()) + ".LOG");
}

void StartupSysOption(const std::string& programDir) {
  SysOption = std::make_unique<TSysOption>(programDir + "Option.ini");
  SysOption->Load();
}

void StartupRecordStore(const std::string& programDir) {
  try {
    DoorlockRecordManager = std::make_unique<TDoorlockRecordManager>();
    DoorlockRecordManager->DbFileName = programDir + "Client.mdb";
    DoorlockRecordManager->ConnectionString =
        MakeConnectionString(DoorlockRecordManager->DbFileName);
    // Read here rather than kept in Option: saving the lock options must never write them.
    const TIniFile settings(programDir + "Option.ini");
    DoorlockRecordManager->RecordStoreUrl =
        std::string(TrimControl(settings.ReadString("DoorlockOption", "RecordStoreUrl", "")));
    DoorlockRecordManager->DeskName =
        std::string(TrimControl(settings.ReadString("DoorlockOption", "DeskName", "")));
    if (DoorlockRecordManager->DeskName.empty()) {
      DoorlockRecordManager->DeskName = HostName();
    }
    DoorlockRecordManager->Open();
  } catch (const std::exception& error) {
    WriteLog(error.what());
  }
}

void Startup(const std::string& programDir) {
  StartupOption(programDir);
  StartupLogFile(programDir);
  StartupSysOption(programDir);
  StartupRecordStore(programDir);
}

void Teardown() {
  DoorlockRecordManager.reset();
  LogFile.reset();
}

void RunInterface(QApplication& application, TBaseDoorlock* driver) {
  if (driver != nullptr) {
    Doorlock = driver;
  }
  // The window alone decides when the run ends; closing a dialog never ends it.
  application.setQuitOnLastWindowClosed(false);
  const auto form = std::make_unique<TMainForm>();
  MainForm = form.get();
  QEventLoop modalRun;
  QObject::connect(form.get(), &TMainForm::Closed, &modalRun, &QEventLoop::quit);
  form->show();
  if (TTerminationSignal::Raised()) {
    form->CloseWithoutPassword();
  }
  if (!form->IsClosed()) {
    modalRun.exec();
  }
  MainForm = nullptr;
}

bool SelectHeadlessPlatform() {
  if (!Unset("DISPLAY") || !Unset("WAYLAND_DISPLAY") || !Unset("QT_QPA_PLATFORM")) {
    return false;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

int ProgramBody() {
  SelectHeadlessPlatform();
  RaiseOpenFileLimit();
  // The command line is not read; Qt gets the program's name only.
  static char programName[] = "doorlock";
  static char* arguments[] = {programName, nullptr};
  int argumentCount = 1;
  QApplication application(argumentCount, arguments);

  InstallOptionForm();
  TTerminationSignal termination;
  // Before MainForm exists (an error box of its creation) only the dialogs go; RunInterface then
  // closes the window as soon as it is there.
  QObject::connect(&termination, &TTerminationSignal::Received, [] {
    if (MainForm != nullptr) {
      MainForm->CloseWithoutPassword();
    } else {
      TMainForm::DismissModalDialogs();
    }
  });

  auto driver = std::make_unique<TV9RFDoorlock>();
  driver->OpenPort();
  try {
    RunInterface(application, driver.get());
  } catch (...) {
    // The driver is freed without ClosePort; nothing may reach it through Doorlock afterwards.
    Doorlock = nullptr;
    throw;
  }
  driver->ClosePort();
  Doorlock = nullptr;
  driver.reset();
  return 0;
}

int RunProgram() {
  TTerminationSignal::Install();
  Startup(ProgramDirectory());
  int exitCode = 1;
  try {
    exitCode = ProgramBody();
  } catch (const std::exception& error) {
    std::cerr << "doorlock: " << error.what() << std::endl;
  }
  Teardown();
  return exitCode;
}
