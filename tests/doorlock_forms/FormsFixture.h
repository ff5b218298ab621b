#pragma once

#include <sqlite3.h>

#include <QApplication>
#include <QWidget>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/BaseDoorlockUnit.h"
#include "platform/DateTime.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "store/SysOptionUnit.h"
#include "tests/support/TempDir.h"
#include "ui/MessageBoxUnit.h"

// Whether another thread would find the device lock taken right now.
inline bool DeviceLockHeld() {
  return std::async(std::launch::async,
                    [] {
                      if (DeviceMutex().try_lock()) {
                        DeviceMutex().unlock();
                        return false;
                      }
                      return true;
                    })
      .get();
}

// The program's globals over a fresh program directory: Option, SysOption, the log and, on
// request, a record store over a new Client.mdb. Doorlock is left to the test.
class TFormsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyFormatSettings(TFormatSettings{});
    Option = std::make_unique<TOption>(Dir.File("Option.ini"));
    Option->Load();
    SysOption = std::make_unique<TSysOption>(Dir.File("Option.ini"));
    SysOption->Load();
    LogFile = std::make_unique<TLogFile>(Dir.File("20240305.LOG"));
    TMessageBox::TakeShown();
  }

  void TearDown() override {
    TMessageBox::TakeShown();
    Doorlock = nullptr;
    DoorlockRecordManager.reset();
    LogFile.reset();
    SysOption.reset();
    Option.reset();
  }

  void OpenRecordStore() {
    CreateDoorlockDatabase(Dir.File("Client.mdb"));
    DoorlockRecordManager = std::make_unique<TDoorlockRecordManager>();
    DoorlockRecordManager->DbFileName = Dir.File("Client.mdb");
    DoorlockRecordManager->Open();
  }

  // Every row of a query on Client.mdb, its columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql) const {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(Dir.File("Client.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_exec(
          db, sql.c_str(),
          [](void* out, int count, char** values, char**) {
            std::string row;
            for (int i = 0; i < count; ++i) {
              row += (i > 0 ? "|" : "") + std::string(values[i] != nullptr ? values[i] : "NULL");
            }
            static_cast<std::vector<std::string>*>(out)->push_back(row);
            return 0;
          },
          &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
  }

  template <typename TControl>
  TControl* Find(QWidget& form, const char* name) const {
    auto* control = form.findChild<TControl*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // The keyboard order: the chain that Tab walks, starting at `first`.
  static std::vector<std::string> TabChain(QWidget* first, std::size_t count) {
    std::vector<std::string> names;
    for (QWidget* w = first; names.size() < count; w = w->nextInFocusChain()) {
      if (w->focusPolicy() & Qt::TabFocus) {
        names.push_back(w->objectName().toStdString());
      }
    }
    return names;
  }

  TTempDir Dir;
};
