#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "tests/windows/WinTestHelpers.h"

TEST(IniFileWin32, WritesKeepTheOtherLinesAndTheLockFileStays) {
  const TWinTempDir dir;
  const std::string path = dir.File("Option.ini");
  TIniFile ini(path);
  ini.WriteString("SysOption", "HotelName", "东方酒店");
  ini.WriteInteger("SysOption", "Port", 8000);
  EXPECT_EQ(ini.ReadString("SysOption", "HotelName", ""), "东方酒店");
  EXPECT_EQ(ini.ReadInteger("sysoption", "PORT", 0), 8000);
  // GBK in the file, CR LF line ends.
  const std::string expected =
      "[SysOption]\r\nHotelName=\xB6\xAB\xB7\xBD\xBE\xC6\xB5\xEA\r\nPort=8000\r\n";
  std::string bytes;
  {
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[256];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    bytes.assign(buffer, got);
  }
  EXPECT_EQ(bytes, expected);
  EXPECT_NE(GetFileAttributesW(Wide(path + ".lock").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(IniFileWin32, AReadOnlyFileRefusesTheWrite) {
  const TWinTempDir dir;
  const std::string path = dir.File("Option.ini");
  TIniFile ini(path);
  ini.WriteInteger("SysOption", "Port", 8000);
  ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(ini.WriteInteger("SysOption", "Port", 8001), EIniFileError);
  EXPECT_EQ(ini.ReadInteger("SysOption", "Port", 0), 8000);
  SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Writers in several processes at once: the lock beside the file keeps each read-change-replace
// whole, so no process's key is lost to another's replace.
TEST(IniFileWin32, WritersInSeveralProcessesLoseNoKey) {
  const TWinTempDir dir;
  const std::string path = dir.File("Option.ini");
  constexpr int Writers = 3;
  constexpr int Keys = 15;
  std::vector<HANDLE> processes;
  for (int w = 0; w < Writers; ++w) {
    processes.push_back(
        StartSelf({"--ini-write", path, "P" + std::to_string(w) + "K", std::to_string(Keys)}));
  }
  for (HANDLE process : processes) {
    EXPECT_EQ(ExitStatus(process), 0u);
  }
  TIniFile ini(path);
  for (int w = 0; w < Writers; ++w) {
    for (int k = 0; k < Keys; ++k) {
      const std::string key = "P" + std::to_string(w) + "K" + std::to_string(k);
      EXPECT_EQ(ini.ReadInteger("Writers", key, -1), k) << key;
    }
  }
}
