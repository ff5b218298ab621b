#include <windows.h>

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>

#include "platform/IniFile.h"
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
// exits 0 when the lock on <path> reads as held by someone else and cannot be taken, else 1;
//   platform_windows_tests --ini-write <path> <prefix> <count>
// writes the keys <prefix>0 .. <prefix><count - 1> of [Writers] in the settings file <path>.
int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--ini-write") {
    TIniFile ini(Utf8Argument(2));
    const int count = std::stoi(argv[4]);
    for (int n = 0; n < count; ++n) {
      ini.WriteInteger("Writers", argv[3] + std::to_string(n), n);
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--try-lock") {
    const std::string path = Utf8Argument(2);
    TInstanceLock lock(path);
    return TInstanceLock::HeldByAnyone(path) && !lock.TryAcquire() ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
