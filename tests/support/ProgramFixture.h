#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/DbRows.h"
#include "tests/support/TempDir.h"

// A fresh temporary program directory with every program-wide object set for it, as at start-up:
// the date and time formats at their defaults, Option and SysOption loaded from its Option.ini
// (absent until a test writes one), the daily log in it, and no record store and no driver until a
// test asks for them. All of them are reset at the end, whatever the test did, so no test sees
// another's.
class TProgramFixture : public ::testing::Test {
 protected:
  // `logName` is the log file's name in the directory.
  explicit TProgramFixture(std::string logName = "TEST.LOG");

  void SetUp() override;
  void TearDown() override;

  // Option and SysOption loaded afresh from the directory's Option.ini.
  void ReloadSettings();
  // A new Client.mdb in the directory, opened by the global record store (throws when it does not
  // open).
  void UseDatabase();
  // A global record store whose file does not exist: every call it gets logs an error.
  void UseMissingDatabase();

  std::string DbPath() const { return Dir.File("Client.mdb"); }
  // Every row of a query on Client.mdb, each column as text ("NULL" for none).
  TDbRows Rows(const std::string& sql) const { return DbRows(DbPath(), sql); }
  const std::string& LogName() const { return LogName_; }

  TTempDir Dir;

 private:
  void NewStore(const std::string& path);

  std::string LogName_;
};
