#pragma once

#include <string>

#include "tests/support/ProgramFixture.h"

// The program fixture for suites that show widgets: no message box is left over from another test,
// in either direction.
class TWidgetFixture : public TProgramFixture {
 protected:
  explicit TWidgetFixture(std::string logName = "TEST.LOG");

  void SetUp() override;
  void TearDown() override;
};
