/*
 * Extends the program fixture by calling TMessageBox::TakeShown after its set-up and again before
 * its tear-down.
 */
#include "tests/support/WidgetFixture.h"

#include <utility>

#include "ui/MessageBoxUnit.h"

TWidgetFixture::TWidgetFixture(std::string logName) : TProgramFixture(std::move(logName)) {}

void TWidgetFixture::SetUp() {
  TProgramFixture::SetUp();
  TMessageBox::TakeShown();
}

void TWidgetFixture::TearDown() {
  TMessageBox::TakeShown();
  TProgramFixture::TearDown();
}
