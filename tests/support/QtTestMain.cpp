// The one main of every widget suite: a single QApplication on the offscreen platform, and every
// message box answered by the test rather than shown.
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/MessageBoxUnit.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  TMessageBox::SetTestMode(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
