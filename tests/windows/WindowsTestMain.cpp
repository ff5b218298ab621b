#include <windows.h>

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>

#include "platform/InstanceLock.h"

namespace {

// The path argument as UTF-8: main's narrow arguments are in the ANSI code page, which may not
// hold the path's characters.
std::string Utf8Argument(int index) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string utf8;
  if (arguments != nullptr && index < count) {
    const std::wstring wide = arguments[index];
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
  }
  LocalFree(arguments);
  return utf8;
}

}  // namespace

// The suite's own program doubles as the second process of the cross-process tests:
//   platform_windows_tests --try-lock <path>
// exits 0 when the lock on <path> reads as held by someone else and cannot be taken, else 1.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--try-lock") {
    const std::string path = Utf8Argument(2);
    TInstanceLock lock(path);
    return TInstanceLock::HeldByAnyone(path) && !lock.TryAcquire() ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
