#pragma once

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
#include "tests/support/WidgetFixture.h"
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

// The widget fixture for the lock dialogs. Doorlock is left to the test.
class TFormsFixture : public TWidgetFixture {
 protected:
  TFormsFixture() : TWidgetFixture("20240305.LOG") {}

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
};
