/*
 * Checks how TSysOption turns an ini file into settings and back. Tests write Option.ini as raw
 * text, load it and compare fields, or save and compare the file's exact bytes, so line endings,
 * key order and encoding all count. Construction leaves the numbers at zero, and Load puts in file
 * values or defaults; the saving tests therefore call Load before Save. UnreadSecurityLines stands
 * apart from that sequence and works on an object that was never loaded. The last test saves a
 * TOption into the same file.
 */
#include "store/SysOptionUnit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "store/OptionUnit.h"
#include "tests/support/TempDir.h"

namespace {

class SysOptionTest : public ::testing::Test {
 protected:
  // Replaces the whole file on each call, so one test can run many texts without settings left
  // over from the one before.
  TSysOption Loaded(const std::string& fileText) {
    Dir.Write("Option.ini", fileText);
    TSysOption option(Path);
    option.Load();
    return option;
  }

  TTempDir Dir;
  // Must stay declared after Dir: members are initialised in declaration order, and this
  // initialiser calls Dir.
  std::string Path = Dir.File("Option.ini");
};

// The ports read 0 here, not their defaults such as 8886, because defaults come from Load. An
// object that has only been constructed has no usable ports.
TEST_F(SysOptionTest, ConstructionStoresThePathOnly) {
  const TSysOption option(Path);
  EXPECT_EQ(option.FileName, Path);
  EXPECT_EQ(option.Password, "");
  EXPECT_EQ(option.DoorlockPortNo, 0);
  EXPECT_EQ(option.PolicePortNo, 0);
  EXPECT_FALSE(option.UseNativeDoorlockDb);
  EXPECT_FALSE(Dir.Exists("Option.ini"));
}

// Load only reads: a missing file is not an error, and Load does not create it. The default
// password is checked only for being non-empty, so its text can change without touching this test.
TEST_F(SysOptionTest, LoadWithoutAFileGivesDefaultsAndCreatesNothing) {
  TSysOption option(Path);
  option.Load();
  EXPECT_EQ(option.DoorlockPortNo, 8886);
  EXPECT_EQ(option.PolicePortNo, 8885);
  EXPECT_EQ(option.MemberPortNo, 8883);
  EXPECT_EQ(option.ScanPortNo, 8881);
  EXPECT_FALSE(option.Password.empty());
  EXPECT_EQ(option.DelayMinutes, 0);
  EXPECT_EQ(option.DelayMinutes2, 0);
  EXPECT_FALSE(option.UseNativeDoorlockDb);
  EXPECT_FALSE(option.SaveDoorlockRecord);
  EXPECT_FALSE(Dir.Exists("Option.ini"));
}

TEST_F(SysOptionTest, DoorlockPortNoTextOrItsDefault) {
  // Both 0x and $ mark hexadecimal in either letter case: 22AE is 8192 + 512 + 160 + 14 = 8878. A
  // leading blank is ignored, but the rest must be a number as a whole, so "88 86" gives the
  // default and not 88. 99999999999 does not fit in 32 bits and also gives the default.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"0x22AE", 8878}, {"$22ae", 8878}, {" 9000", 9000},       {"letters", 8886},
      {"", 8886},       {"88 86", 8886}, {"99999999999", 8886},
  };
  for (const auto& [text, port] : cases) {
    EXPECT_EQ(Loaded("[SysOption]\r\nDoorlockPortNo=" + text + "\r\n").DoorlockPortNo, port)
        << text;
  }
}

TEST_F(SysOptionTest, ClientRulesAndLimitsAreReadFromTheSysSection) {
  TSysOption missing(Path);
  missing.Load();
  EXPECT_EQ(missing.AllowedClients, "");
  EXPECT_EQ(missing.ListenAddress, "");
  EXPECT_EQ(missing.MaxConnectionsPerClient, 256);
  EXPECT_EQ(missing.MaxRequestsPerClientPerSecond, 50);
  EXPECT_EQ(missing.MaxPendingRequestKB, 16384);
  EXPECT_EQ(missing.MaxDailyLogMB, 100);
  EXPECT_EQ(missing.MaxWaitingRequestsPerClient, 64);

  // The list loses its outer blanks but keeps the one after the comma. Limits accept hexadecimal
  // too, so 0x10 is 16, while 0 and -5 both fall back to their defaults.
  const TSysOption option = Loaded(
      "[SysOption]\r\nAllowedClients= 192.168.10.0/24, 10.1.2.3 \r\n"
      "ListenAddress=192.168.10.5\r\nMaxConnectionsPerClient=8\r\n"
      "MaxRequestsPerClientPerSecond=0x10\r\nMaxPendingRequestKB=0\r\nMaxDailyLogMB=-5\r\n");
  EXPECT_EQ(option.AllowedClients, "192.168.10.0/24, 10.1.2.3");
  EXPECT_EQ(option.ListenAddress, "192.168.10.5");
  EXPECT_EQ(option.MaxConnectionsPerClient, 8);
  EXPECT_EQ(option.MaxRequestsPerClientPerSecond, 16);
  EXPECT_EQ(option.MaxPendingRequestKB, 16384);  // below 1: the default
  EXPECT_EQ(option.MaxDailyLogMB, 100);
}

// A security setting where the reader never looks (before any section, another section, a second
// section or line) is reported with its key and line; other keys and the first place of each key
// in its own section are not.
TEST_F(SysOptionTest, SecuritySettingsTheReaderNeverReachesAreReported) {
  struct TCase {
    std::string File;
    // Expected entries in file order: the key, its line counted from 1, the line's text, and the
    // section in which the key would be read.
    std::vector<TIniUnreadLine> Unread;
  };
  const std::string Sys = "SysOption";
  // Blank lines count towards line numbers, and a leading byte order mark is left out of the
  // reported text. Section and key names match regardless of case, and blanks inside the brackets
  // are ignored, so "[ sysoption ]" is a repeat of the first section. A key there is reported even
  // with an empty value, or when the first section lacks it. Password in a repeated section is not
  // reported.
  const std::vector<TCase> cases = {
      {"[SysOption]\r\nAllowedClients=10.1.2.3\r\nListenAddress=10.1.2.1\r\n"
       "[DoorlockOption]\r\nRecordStoreUrl=postgresql://records/desk\r\n",
       {}},
      // Before any section, and in the section an administrator might take for the right one.
      {"\xEF\xBB\xBFRecordStoreUrl=postgresql://a/b\r\n[SysOption]\r\nDoorlockPortNo=8886\r\n"
       "[DoorlockOption]\r\nAllowedClients=x\r\nRecordStoreUrl=postgresql://c/d\r\n"
       "[SysOption]\r\nRecordStoreUrl=postgresql://e/f\r\n",
       {{"RecordStoreUrl", 1, "RecordStoreUrl=postgresql://a/b", "DoorlockOption"},
        {"AllowedClients", 5, "AllowedClients=x", Sys},
        {"RecordStoreUrl", 8, "RecordStoreUrl=postgresql://e/f", "DoorlockOption"}}},
      {"[SysOption]\r\nDoorlockPortNo=8886\r\n\r\n[SysOption]\r\nAllowedClients=10.1.2.3\r\n"
       "Password=x\r\n",
       {{"AllowedClients", 5, "AllowedClients=10.1.2.3", Sys}}},
      {"[SysOption]\nMaxPendingRequestKB=1\nmaxpendingrequestkb = 2\n",
       {{"MaxPendingRequestKB", 3, "maxpendingrequestkb = 2", Sys}}},
      {"[SysOption]\r\nListenAddress=10.1.2.1\r\n[ sysoption ]\r\nListenAddress=\r\n"
       "MaxWaitingRequestsPerClient=9\r\nMaxConnectionsPerClient=1\r\n"
       "MaxRequestsPerClientPerSecond=1\r\n",
       {{"ListenAddress", 4, "ListenAddress=", Sys},
        {"MaxWaitingRequestsPerClient", 5, "MaxWaitingRequestsPerClient=9", Sys},
        {"MaxConnectionsPerClient", 6, "MaxConnectionsPerClient=1", Sys},
        {"MaxRequestsPerClientPerSecond", 7, "MaxRequestsPerClientPerSecond=1", Sys}}},
  };
  for (const TCase& c : cases) {
    Dir.Write("Option.ini", c.File);
    EXPECT_EQ(TSysOption(Path).UnreadSecurityLines(), c.Unread) << c.File;
  }
  // The control character must come out as the four visible characters \x1B, not as the raw byte.
  EXPECT_EQ(TSysOption::UnreadLineText({"AllowedClients", 5, "AllowedClients=\x1B", Sys}),
            "AllowedClients 写在程序不读取的位置(第5行：AllowedClients=\\x1B)：只有第一个"
            "[SysOption]节中该键的第一行有效");
}

TEST_F(SysOptionTest, SwitchesAndDelaysLoadFromTheDoorlockSection) {
  // The section is found despite its different letter case. A delay may be negative, and -1
  // switches a flag on, whereas "yes" is not a number and leaves the flag off.
  const TSysOption option = Loaded(
      "[doorlockOption]\r\nDelayMinutes=15\r\nDelayMinutes2=-30\r\n"
      "UseNativeDoorlockDb=-1\r\nSaveDoorlockRecord=yes\r\n");
  EXPECT_EQ(option.DelayMinutes, 15);
  EXPECT_EQ(option.DelayMinutes2, -30);
  EXPECT_TRUE(option.UseNativeDoorlockDb);
  EXPECT_FALSE(option.SaveDoorlockRecord);
}

// A key that is present but empty is kept as empty; only a missing key brings in the non-empty
// default.
TEST_F(SysOptionTest, EmptyPasswordKeyLoadsAnEmptyPassword) {
  EXPECT_EQ(Loaded("[SysOption]\r\nPassword=\r\n").Password, "");
}

// Save creates the missing file. The client rules and limits, though loaded with defaults, are not
// written.
TEST_F(SysOptionTest, FirstSaveWritesBothSectionsWithTheKeysInOrder) {
  TSysOption option(Path);
  option.Load();
  option.Save();
  EXPECT_EQ(Dir.Read("Option.ini"),
            "[SysOption]\r\n"
            "Password=" +
                option.Password +
                "\r\n"
                "DoorlockPortNo=8886\r\n"
                "PolicePortNo=8885\r\n"
                "MemberPortNo=8883\r\n"
                "ScanPortNo=8881\r\n"
                "[DoorlockOption]\r\n"
                "DelayMinutes=0\r\n"
                "DelayMinutes2=0\r\n"
                "UseNativeDoorlockDb=0\r\n"
                "SaveDoorlockRecord=0\r\n");
}

TEST_F(SysOptionTest, SaveChangesOnlyItsOwnKeys) {
  const std::string before =
      "[DoorLockOption]\r\n"
      "DoorlockType=IC\r\n"
      "PortName=USB\r\n"
      "HotelId=00000002\r\n"
      "CurrentCardNo=-1\r\n"
      "LLock=2\r\n"
      "\r\n"
      "[SysOption]\r\n"
      "Password=old\r\n"
      "DoorlockPortNo=0x22AE\r\n"
      "PolicePortNo=7001\r\n"
      "MemberPortNo=7002\r\n"
      "ScanPortNo=7003\r\n"
      "Printer=unknown to the program\r\n";
  // Loading first is what keeps ports 7001 to 7003: Save writes them from the object, where they
  // would otherwise still be 0. The delays and switches are absent from this text, so they load as
  // 0 and are added after the section's last key, ahead of the blank line. The section keeps its
  // own spelling, and the hexadecimal port is rewritten in decimal.
  TSysOption option = Loaded(before);
  option.Password = "新密码";
  option.DoorlockPortNo = 9100;
  option.Save();
  EXPECT_EQ(Dir.Read("Option.ini"),
            "[DoorLockOption]\r\n"
            "DoorlockType=IC\r\n"
            "PortName=USB\r\n"
            "HotelId=00000002\r\n"
            "CurrentCardNo=-1\r\n"
            "LLock=2\r\n"
            "DelayMinutes=0\r\n"
            "DelayMinutes2=0\r\n"
            "UseNativeDoorlockDb=0\r\n"
            "SaveDoorlockRecord=0\r\n"
            "\r\n"
            "[SysOption]\r\n"
            "Password=\xD0\xC2\xC3\xDC\xC2\xEB\r\n"  // 新密码 in GBK
            "DoorlockPortNo=9100\r\n"
            "PolicePortNo=7001\r\n"
            "MemberPortNo=7002\r\n"
            "ScanPortNo=7003\r\n"
            "Printer=unknown to the program\r\n");
}

// Both objects share one file and one section; saving one must not undo the other.
TEST_F(SysOptionTest, BothObjectsSaveIntoOneFile) {
  TOption option(Path);
  option.Load();
  TSysOption sysOption(Path);
  sysOption.Load();
  option.CurrentCardNo = 12;
  option.PortName = "USB";
  sysOption.DelayMinutes = 5;
  sysOption.SaveDoorlockRecord = true;
  // Both objects were loaded before either saved, so sysOption knows nothing of card number 12.
  // Its later Save must leave that key in the file as option wrote it.
  option.Save();
  sysOption.Save();

  // Fresh objects are used so that the values compared come from the file, not from memory.
  TOption optionAgain(Path);
  optionAgain.Load();
  TSysOption sysOptionAgain(Path);
  sysOptionAgain.Load();
  EXPECT_EQ(optionAgain.CurrentCardNo, 12);
  EXPECT_EQ(optionAgain.PortName, "USB");
  EXPECT_EQ(sysOptionAgain.DelayMinutes, 5);
  EXPECT_TRUE(sysOptionAgain.SaveDoorlockRecord);
  EXPECT_EQ(sysOptionAgain.Password, sysOption.Password);
}

}  // namespace
