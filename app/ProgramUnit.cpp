#include "app/ProgramUnit.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/MainFormUnit.h"
#include "app/ServiceStatusUnit.h"
#include "app/StartErrorUnit.h"
#include "app/TerminationSignalUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/V9RFDoorlockUnit.h"
#include "doorlock/forms/OptionFormUnit.h"
#include "platform/DateTime.h"
#include "platform/HostName.h"
#include "platform/IniFile.h"
#include "platform/InstanceLock.h"
#include "platform/ProgramDir.h"
#include "platform/ServiceNotifier.h"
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

TProgramPlaces ResolvePlaces(const std::string& programDir, const TProgramPlaces& places) {
  return TProgramPlaces{PlaceDirectory(programDir, places.Settings),
                        PlaceDirectory(programDir, places.Logs),
                        PlaceDirectory(programDir, places.Data), places.GroupShared};
}

void StartupOption(const std::string& settingsDir) {
  Option = std::make_unique<TOption>(settingsDir + "Option.ini");
  Option->Load();
}

void StartupLogFile(const std::string& logDir) {
  LogFile = TLogFile::Daily(logDir);
}

void StartupSysOption(const std::string& settingsDir) {
  SysOption = std::make_unique<TSysOption>(settingsDir + "Option.ini");
  SysOption->Load();
  // The log is opened before the settings are read, so its daily limit comes now.
  if (LogFile) {
    constexpr std::uint64_t BytesPerMB = 1024 * 1024;
    LogFile->SetDailyLimit(static_cast<std::uint64_t>(SysOption->MaxDailyLogMB) * BytesPerMB);
  }
}

void StartupRecordStore(const std::string& dataDir, const std::string& settingsDir) {
  try {
    DoorlockRecordManager = std::make_unique<TDoorlockRecordManager>();
    DoorlockRecordManager->DbFileName = dataDir + "Client.mdb";
    DoorlockRecordManager->ConnectionString =
        MakeConnectionString(DoorlockRecordManager->DbFileName);
    // Read here rather than kept in Option: saving the lock options must never write them.
    const TIniFile settings(settingsDir + "Option.ini");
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

void Startup(const TProgramPlaces& places) {
  StartupOption(places.Settings);
  StartupLogFile(places.Logs);
  StartupSysOption(places.Settings);
  StartupRecordStore(places.Data, places.Settings);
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
  const auto form =
      std::make_unique<TMainForm>(TMainForm::Unattended() ? TMainForm::TStartErrors::ReportAndEnd
                                                          : TMainForm::TStartErrors::ShowAndRun);
  if (!form->StartError().empty()) {
    throw TStartError(form->StartError());
  }
  MainForm = form.get();
  if (ServiceStatus != nullptr) {
    ServiceStatus->Ready(form->ListeningPort());
  }
  QEventLoop modalRun;
  QObject::connect(form.get(), &TMainForm::Closed, &modalRun, &QEventLoop::quit);
  form->show();
  if (TTerminationSignal::Raised()) {
    form->CloseWithoutPassword();
  }
  if (!form->IsClosed()) {
    modalRun.exec();
  }
  if (ServiceStatus != nullptr) {
    ServiceStatus->Stopping();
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
  TServiceStatus status(std::make_unique<TServiceNotifier>());
  {
    const std::lock_guard lock(DeviceMutex());
    driver->FindLibrary();
  }
  // One line per figure; the driver outlives every line sent (the server stops before it goes).
  status.AddField([encoder = driver.get()] {
    return encoder->LibraryFound() ? "encoder library found" : "encoder library not found";
  });
  status.AddField([encoder = driver.get()] {
    return "cards issued since start: " + std::to_string(encoder->CardsWritten());
  });
  // Only where the records go to a shared server; the store lives until teardown, after the body.
  status.AddField([]() -> std::string {
    if (!DoorlockRecordManager || DoorlockRecordManager->RecordStoreUrl.empty()) {
      return {};
    }
    return "records waiting for the record server: " +
           std::to_string(DoorlockRecordManager->RecordsWaiting());
  });
  ServiceStatus = &status;
  QTimer watchdog;
  if (status.WatchdogInterval().count() > 0) {
    QObject::connect(&watchdog, &QTimer::timeout, [&status] { status.Watchdog(); });
    watchdog.start(
        std::chrono::duration_cast<std::chrono::milliseconds>(status.WatchdogInterval()));
  }

  int exitCode = 0;
  try {
    RunInterface(application, driver.get());
  } catch (const TStartError&) {
    // Reported where it happened; the driver still closes in order.
    exitCode = StartFailureExitCode;
  } catch (...) {
    // The driver is freed without ClosePort; nothing may reach it through Doorlock afterwards.
    ServiceStatus = nullptr;
    Doorlock = nullptr;
    throw;
  }
  ServiceStatus = nullptr;
  driver->ClosePort();
  Doorlock = nullptr;
  driver.reset();
  return exitCode;
}

int RunProgram(const TProgramPlaces& places) {
  TTerminationSignal::Install();
  const TProgramPlaces resolved = ResolvePlaces(ProgramDirectory(), places);
  if (resolved.GroupShared) {
    ShareNewFilesWithGroup();
  }
  // Held until the process ends; not holding it (another run has it) stops nothing here.
  TInstanceLock instanceLock(resolved.Data + InstanceLockName);
  instanceLock.TryAcquire();
  Startup(resolved);
  int exitCode = 1;
  try {
    exitCode = ProgramBody();
  } catch (const std::exception& error) {
    std::cerr << "doorlock: " << error.what() << std::endl;
  }
  Teardown();
  return exitCode;
}
