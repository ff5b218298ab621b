#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "doorlock/BaseDoorlockUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "store/SysOptionUnit.h"
#include "tests/support/TempDir.h"
#include "ui/MessageBoxUnit.h"

// A fresh program directory with the settings and the log file of start-up, the server on a port
// the system picks, and no message box left over from another test.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Option = std::make_unique<TOption>(Dir.File("Option.ini"));
    Option->Load();
    LogFile = std::make_unique<TLogFile>(Dir.File("TEST.LOG"));
    SysOption = std::make_unique<TSysOption>(Dir.File("Option.ini"));
    SysOption->Load();
    SysOption->DoorlockPortNo = 0;
    TMessageBox::TakeShown();
  }
  void TearDown() override {
    Doorlock = nullptr;
    LogFile.reset();
    SysOption.reset();
    Option.reset();
  }

  TTempDir Dir;
};
