#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "store/SysOptionUnit.h"
#include "tests/support/TempDir.h"
#include "ui/MessageBoxUnit.h"

// A fresh program directory with SysOption loaded from its Option.ini (absent unless a test writes
// one first through Reload), and no message box left over from another test.
class AdminFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Reload();
    TMessageBox::TakeShown();
  }
  void TearDown() override { SysOption.reset(); }

  void Reload() {
    SysOption = std::make_unique<TSysOption>(Dir.File("Option.ini"));
    SysOption->Load();
  }

  TTempDir Dir;
};
