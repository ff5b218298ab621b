#include "app/ProgramUnit.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admin/PasswordHashUnit.h"
#include "app/MainFormUnit.h"
#include "app/RecordUpkeepUnit.h"
#include "app/ServiceStatusUnit.h"
#include "app/StartErrorUnit.h"
#include "app/TerminationSignalUnit.h"
#include "app/WorkerWatchUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/EncoderLibraryUnit.h"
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

// The encoder library Option.ini names, or the one beside the program. A library that can never
// work is a start message: the log and standard error say why and what to install.
std::unique_ptr<TV9rfLibrary> MakeEncoderLibrary(const TProgramPlaces& places) {
  const std::string programDir = ProgramDirectory();
  const std::string settings =
      (places.Settings.empty() ? programDir : places.Settings) + "Option.ini";
  const std::string data = places.Data.empty() ? programDir : places.Data;
  std::string startError;
  TEncoderLibrary choice = TEncoderLibrary::Read(settings, data);
  choice.SimulatorByNameOnly = places.Installed;
  // A deadline the card's own read-back cannot keep would report written cards as failed.
  if (!choice.CallTimeoutProblem.empty()) {
    WriteLog(choice.CallTimeoutProblem);
    throw std::runtime_error(choice.CallTimeoutProblem);
  }
  auto library = choice.Make(programDir, startError);
  if (!startError.empty()) {
    WriteLog(startError);
    std::cerr << "doorlock: " << startError << std::endl;
  }
  return library;
}

void ReportSimulatedCards() {
  WriteLog(SimulatedCardsNotice);
}

bool Unset(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0';
}

// Each encoder call's deadline (Option.ini [DoorlockOption] EncoderCallTimeoutSeconds) and whether
// a card also makes its record-store calls decide how long a request may take.
std::chrono::milliseconds WorkerRequestBound() {
  constexpr int DefaultEncoderCallTimeoutSeconds = 20;
  int encoderCall = DefaultEncoderCallTimeoutSeconds;
  if (Option) {
    encoderCall = TIniFile(Option->FileName)
                      .ReadInteger("DoorlockOption", "EncoderCallTimeoutSeconds",
                                   DefaultEncoderCallTimeoutSeconds);
  }
  const bool recordsOn =
      SysOption && (SysOption->SaveDoorlockRecord || SysOption->UseNativeDoorlockDb);
  return RequestBound(std::chrono::seconds(std::max(encoderCall, 1)), recordsOn);
}

// What the start found about the places, for the window and the status line; empty when the
// program may write all of them. Set before the body runs, only read afterwards.
std::string PlacesNotice;
std::string PlacesStatus;

std::string UserName() {
  const passwd* user = getpwuid(geteuid());
  return user != nullptr ? user->pw_name : std::to_string(geteuid());
}

std::string GroupOf(const std::string& directory) {
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0) {
    return {};
  }
  const group* owner = getgrgid(status.st_gid);
  return owner != nullptr ? owner->gr_name : std::string();
}

std::string ProgramUser() {
  return "用户" + UserName() + "，进程号" + std::to_string(getpid());
}

std::vector<std::string> UnwritablePlaces(const TProgramPlaces& places) {
  std::vector<std::string> unwritable;
  for (const std::string* place : {&places.Settings, &places.Data, &places.Logs}) {
    const bool known = std::find(unwritable.begin(), unwritable.end(), *place) != unwritable.end();
    if (!known && access(place->c_str(), W_OK | X_OK) != 0) {
      unwritable.push_back(*place);
    }
  }
  return unwritable;
}

std::string UnwritablePlacesText(const TProgramPlaces& places,
                                 const std::vector<std::string>& unwritable) {
  std::string list;
  for (const std::string& place : unwritable) {
    list += (list.empty() ? "" : "、") + place;
  }
  const std::string text =
      "用户" + UserName() + "不能写入" + list + "：日志、设置和发卡记录都无法保存，发卡会失败。";
  // The package's places belong to a group that the operators join.
  const std::string group = GroupOf(unwritable.front());
  if (places.GroupShared && !group.empty()) {
    return text + "请把该用户加入" + group + "组（sudo adduser " + UserName() + " " + group +
           "）后重新登录，或改用服务（sudo systemctl start doorlock）";
  }
  return text + "请检查这些目录的所有者和权限";
}

}  // namespace

TProgramPlaces ResolvePlaces(const std::string& programDir, const TProgramPlaces& places) {
  return TProgramPlaces{
      PlaceDirectory(programDir, places.Settings), PlaceDirectory(programDir, places.Logs),
      PlaceDirectory(programDir, places.Data), places.GroupShared, places.Installed};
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
    DoorlockRecordManager->Run.Host = HostName();
    DoorlockRecordManager->Run.Version = DOORLOCK_VERSION;
    DoorlockRecordManager->Run.Started = Now();
    DoorlockRecordManager->Open();
  } catch (const std::exception& error) {
    WriteLog(error.what());
  }
}

void ReportUnwritablePlaces(const TProgramPlaces& places) {
  const std::vector<std::string> unwritable = UnwritablePlaces(places);
  if (unwritable.empty()) {
    return;
  }
  PlacesNotice = UnwritablePlacesText(places, unwritable);
  PlacesStatus = "cannot write " + unwritable.front() + " as user " + UserName();
  std::cerr << "doorlock: " << PlacesNotice << std::endl;
  WriteLog(PlacesNotice);
}

void HashPlainPassword(const std::string& settingsDir) {
  if (!SysOption || TPasswordHash::IsHash(SysOption->Password)) {
    return;
  }
  TIniFile settings(settingsDir + "Option.ini");
  // Without the key the build's default is in use: there is nothing stored to protect.
  if (!settings.KeyLineNumber("SysOption", "Password")) {
    return;
  }
  try {
    const std::string hash = TPasswordHash::Make(SysOption->Password);
    settings.WriteString("SysOption", "Password", hash);
    SysOption->Password = hash;
    WriteLog("Option.ini中明文保存的管理员密码已改为散列保存");
  } catch (const std::exception& error) {
    // The plain text still opens the commands; the next start tries again.
    const std::string text =
        "Option.ini中的管理员密码仍以明文保存，无法改为散列保存：" + std::string(error.what());
    std::cerr << "doorlock: " << text << std::endl;
    WriteLog(text);
  }
}

void Startup(const TProgramPlaces& places) {
  StartupOption(places.Settings);
  StartupLogFile(places.Logs);
  StartupSysOption(places.Settings);
  StartupRecordStore(places.Data, places.Settings);
}

void Teardown() {
  if (DoorlockRecordManager) {
    DoorlockRecordManager->LogUnsaved();
  }
  DoorlockRecordManager.reset();
  LogFile.reset();
}

namespace {

// Once this run owns its port, and before the first request is served: the pending records of
// earlier runs that are over are resolved (never while another run may still complete them), and
// the store's quiet work begins. A second live run of this desk's name is a start warning.
std::unique_ptr<TRecordUpkeep> StartRecordUpkeep(std::uint16_t port) {
  if (!DoorlockRecordManager || port == 0) {
    return nullptr;
  }
  DoorlockRecordManager->Run.Port = port;
  for (const std::string& other : DoorlockRecordManager->ResolveEarlierRuns()) {
    std::cerr << "doorlock: another desk named " << DoorlockRecordManager->DeskName
              << " is running (" << other << ")" << std::endl;
    if (ServiceStatus != nullptr) {
      ServiceStatus->ReportError("another desk with this name is running: " + other);
    }
  }
  return std::make_unique<TRecordUpkeep>(
      DeviceMutex(),
      [] {
        // Through the host, what the library is becomes known with its hello, after the start.
        if (const auto* encoder = dynamic_cast<const TV9RFDoorlock*>(Doorlock)) {
          DoorlockRecordManager->Run.EncoderKind = encoder->EncoderKindText();
        }
        return DoorlockRecordManager->Upkeep();
      },
      [] { DoorlockRecordManager->ConnectServer(); });
}

}  // namespace

void RunInterface(QApplication& application, TBaseDoorlock* driver) {
  if (driver != nullptr) {
    Doorlock = driver;
  }
  // The window alone decides when the run ends; closing a dialog never ends it.
  application.setQuitOnLastWindowClosed(false);
  // Requests that arrive as soon as the port listens wait until the store is settled.
  std::unique_lock device(DeviceMutex());
  const auto form =
      std::make_unique<TMainForm>(TMainForm::Unattended() ? TMainForm::TStartErrors::ReportAndEnd
                                                          : TMainForm::TStartErrors::ShowAndRun);
  // After the window's own fields: what the administrator must act on comes last.
  if (ServiceStatus != nullptr) {
    ServiceStatus->AddField([]() -> std::string {
      return DefaultAdminPasswordInUse ? "administrator password is still the default; change it"
                                       : "";
    });
    ServiceStatus->AddField([] { return PlacesStatus; });
  }
  if (!form->StartError().empty()) {
    throw TStartError(form->StartError());
  }
  MainForm = form.get();
  if (ServiceStatus != nullptr) {
    ServiceStatus->Ready(form->ListeningPort());
  }
  std::unique_ptr<TRecordUpkeep> upkeep = StartRecordUpkeep(form->ListeningPort());
  if (form->ListeningPort() != 0 && DefaultAdminPasswordInUse) {
    // Requests wait for the device until it is unlocked, so no request's block is open yet.
    WriteLogNotice(DefaultPasswordLogText);
  }
  device.unlock();
  if (!PlacesNotice.empty()) {
    form->ShowNotice(QString::fromStdString(PlacesNotice));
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
  upkeep.reset();
  MainForm = nullptr;
}

bool SelectHeadlessPlatform() {
  if (!Unset("DISPLAY") || !Unset("WAYLAND_DISPLAY") || !Unset("QT_QPA_PLATFORM")) {
    return false;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

int ProgramBody(const TProgramPlaces& places) {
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

  auto driver = std::make_unique<TV9RFDoorlock>(MakeEncoderLibrary(places));
  driver->OpenPort();
  TServiceStatus status(std::make_unique<TServiceNotifier>());
  {
    const std::lock_guard lock(DeviceMutex());
    // Through the host this only starts it: the server listens while Wine comes up.
    driver->FindLibrary();
  }
  if (driver->Simulated()) {
    ReportSimulatedCards();
  }
  // One line per figure; the driver outlives every line sent (the server stops before it goes).
  status.AddField([encoder = driver.get()] {
    const std::string library = encoder->LibraryStatusText();
    if (!library.empty()) {
      return library;
    }
    return std::string(encoder->LibraryFound() ? "encoder library found"
                                               : "encoder library not found");
  });
  status.AddField([encoder = driver.get()] {
    return encoder->Simulated() ? std::string("cards are simulated") : std::string();
  });
  status.AddField([encoder = driver.get()] {
    return "cards issued since start: " + std::to_string(encoder->CardsWritten());
  });
  // The store lives until teardown, after the body.
  status.AddField([]() -> std::string {
    if (!DoorlockRecordManager) {
      return {};
    }
    std::string reason;
    const std::size_t unsaved = DoorlockRecordManager->RecordsUnsaved(reason);
    std::string text = unsaved == 0 ? ""
                                    : "records waiting in memory: " + std::to_string(unsaved) +
                                          " (" + reason + ")";
    if (!DoorlockRecordManager->RecordStoreUrl.empty()) {
      text += (text.empty() ? "" : "; ") + std::string("records waiting for the record server: ") +
              std::to_string(DoorlockRecordManager->RecordsWaiting());
      if (const std::size_t aside = DoorlockRecordManager->RecordsSetAside(); aside > 0) {
        text += "; records set aside: " + std::to_string(aside);
      }
    }
    if (const std::string error = DoorlockRecordManager->LastError(); !error.empty()) {
      text += (text.empty() ? "" : "; ") + ("last record store error: " + error);
    }
    return text;
  });
  ServiceStatus = &status;
  // The window says it too, as soon as it is known (through the host: once its hello has come).
  QTimer simulatedNotice;
  QObject::connect(&simulatedNotice, &QTimer::timeout, [&simulatedNotice, encoder = driver.get()] {
    if (MainForm == nullptr || !encoder->Simulated()) {
      return;
    }
    auto* label = new QLabel(QStringLiteral("模拟发卡：编码器库是模拟器，卡片不能开门"),
                             MainForm->statusBar());
    label->setObjectName(QStringLiteral("SimulatedLabel"));
    MainForm->statusBar()->addPermanentWidget(label);
    simulatedNotice.stop();
  });
  simulatedNotice.start(std::chrono::milliseconds(250));
  // The keep-alive proves the worker too: none while a request or an upkeep step runs past its
  // bound, so that the service manager restarts a program whose worker is stuck.
  WorkerWatch.SetRequestBound(WorkerRequestBound());
  QTimer watchdog;
  if (status.WatchdogInterval().count() > 0) {
    QObject::connect(&watchdog, &QTimer::timeout, [&status] {
      if (WorkerWatch.Healthy()) {
        status.Watchdog();
      }
    });
    watchdog.start(
        std::chrono::duration_cast<std::chrono::milliseconds>(status.WatchdogInterval()));
  }

  if (DoorlockRecordManager) {
    DoorlockRecordManager->Run.EncoderKind = driver->EncoderKindText();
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
  if (DoorlockRecordManager) {
    DoorlockRecordManager->AloneHere = instanceLock.Held();
  }
  WriteLog("门锁接口" DOORLOCK_VERSION "版启动，" + ProgramUser());
  ReportUnwritablePlaces(resolved);
  HashPlainPassword(resolved.Settings);
  DefaultAdminPasswordInUse = SysOption && TPasswordHash::IsDefault(SysOption->Password);
  int exitCode = 1;
  try {
    exitCode = ProgramBody(resolved);
  } catch (const std::exception& error) {
    std::cerr << "doorlock: " << error.what() << std::endl;
  }
  // Records the store could not keep are dumped before the stop line: it is the run's last.
  if (DoorlockRecordManager) {
    DoorlockRecordManager->LogUnsaved();
  }
  WriteLog("门锁接口" DOORLOCK_VERSION "版停止，退出码" + std::to_string(exitCode));
  Teardown();
  return exitCode;
}
