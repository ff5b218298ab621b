#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/MainFormUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "store/SysOptionUnit.h"
#include "tests/support/WidgetFixture.h"
#include "ui/MessageBoxUnit.h"

// The widget fixture with the server on a port the system picks, and no main window left behind.
class TAppFixture : public TWidgetFixture {
 protected:
  TAppFixture() : TWidgetFixture("TEST.LOG") {}

  void SetUp() override {
    TWidgetFixture::SetUp();
    SysOption->DoorlockPortNo = 0;
  }
  void TearDown() override {
    MainForm = nullptr;
    TWidgetFixture::TearDown();
  }
};
