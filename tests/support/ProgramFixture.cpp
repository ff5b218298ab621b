/*
 * Builds the program-wide objects around each test, with their files in the fixture's temporary
 * directory. SetUp loads the settings, creates the log and leaves the store and driver empty;
 * UseDatabase or UseMissingDatabase then installs a store through NewStore. TearDown clears them
 * in the reverse order.
 */
#include "tests/support/ProgramFixture.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "doorlock/BaseDoorlockUnit.h"
#include "platform/DateTime.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "store/SysOptionUnit.h"

TProgramFixture::TProgramFixture(std::string logName) : LogName_(std::move(logName)) {}

void TProgramFixture::SetUp() {
  ApplyFormatSettings(TFormatSettings{});
  ReloadSettings();
  LogFile = std::make_unique<TLogFile>(Dir.File(LogName_));
  DoorlockRecordManager.reset();
  Doorlock = nullptr;
}

void TProgramFixture::TearDown() {
  // The driver and store go first, so the log and settings still exist while the store is
  // destroyed.
  Doorlock = nullptr;
  DoorlockRecordManager.reset();
  LogFile.reset();
  SysOption.reset();
  Option.reset();
  ApplyFormatSettings(TFormatSettings{});
}

void TProgramFixture::ReloadSettings() {
  // Both objects read the same file; replacing them drops values changed only in memory.
  Option = std::make_unique<TOption>(Dir.File("Option.ini"));
  Option->Load();
  SysOption = std::make_unique<TSysOption>(Dir.File("Option.ini"));
  SysOption->Load();
}

void TProgramFixture::UseDatabase() {
  // The file must exist before Open; NewStore only sets the path and connection string.
  CreateDoorlockDatabase(DbPath());
  NewStore(DbPath());
  DoorlockRecordManager->Open();
}

void TProgramFixture::UseMissingDatabase() {
  NewStore(Dir.File("missing.mdb"));
  try {
    DoorlockRecordManager->Open();
  } catch (const std::exception&) {
    // As at start-up: the store stays and tries again on its next call.
  }
}

void TProgramFixture::NewStore(const std::string& path) {
  DoorlockRecordManager = std::make_unique<TDoorlockRecordManager>();
  DoorlockRecordManager->DbFileName = path;
  DoorlockRecordManager->ConnectionString = MakeConnectionString(path);
}
