#include "doorlock/BaseDoorlockUnit.h"

TBaseDoorlock* Doorlock = nullptr;

std::mutex& DeviceMutex() {
  static std::mutex mutex;
  return mutex;
}
