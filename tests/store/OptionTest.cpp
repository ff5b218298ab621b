/*
 * Checks how TOption moves the door lock settings between its fields and the [DoorlockOption]
 * section of an ini file. Each test works in its own temporary directory: it puts text in
 * Option.ini or leaves the file out, calls Load, may change fields, calls Save, and then compares
 * the fields, a single key read back through TIniFile, or the whole file byte for byte. Load comes
 * before Save throughout, since construction leaves the fields blank and the defaults appear only
 * on loading. The last two tests cover saves that must fail with EIniFileError.
 */
#include "store/OptionUnit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "tests/support/TempDir.h"

namespace {

class OptionTest : public ::testing::Test {
 protected:
  // The returned option keeps Path as its file, so a later Save rewrites the same Option.ini that
  // was written here.
  TOption Loaded(const std::string& fileText) {
    Dir.Write("Option.ini", fileText);
    TOption option(Path);
    option.Load();
    return option;
  }

  // Must stay declared before Path: members are initialised in declaration order, and Path's
  // initialiser calls Dir.File.
  TTempDir Dir;
  std::string Path = Dir.File("Option.ini");
};

// The length test also rejects the empty string, in which find_first_not_of finds nothing and so
// returns npos.
bool IsEightDigits(const std::string& text) {
  return text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(OptionTest, ConstructionStoresThePathOnly) {
  const TOption option(Path);
  EXPECT_EQ(option.FileName, Path);
  EXPECT_EQ(option.DoorlockType, "");
  EXPECT_EQ(option.PortName, "");
  EXPECT_EQ(option.HotelId, "");
  EXPECT_FALSE(option.LLock);
  EXPECT_EQ(option.CurrentCardNo, 0);
  EXPECT_FALSE(Dir.Exists("Option.ini"));
}

// HotelId is checked for its shape only, as no fixed default is expected. The card counter goes
// from 0 after construction to 1 after Load.
TEST_F(OptionTest, LoadWithoutAFileGivesDefaultsAndCreatesNothing) {
  TOption option(Path);
  option.Load();
  EXPECT_EQ(option.DoorlockType, "IC");
  EXPECT_EQ(option.PortName, "COM1");
  EXPECT_TRUE(IsEightDigits(option.HotelId)) << option.HotelId;
  EXPECT_FALSE(option.LLock);
  EXPECT_EQ(option.CurrentCardNo, 1);
  EXPECT_FALSE(Dir.Exists("Option.ini"));
}

// The third text also reverses the keys, ends its lines in a bare LF and has no line end after the
// last key.
TEST_F(OptionTest, LoadsEveryKeyInAnyLetterCase) {
  const std::vector<std::string> files = {
      "[DoorlockOption]\r\nDoorlockType=RF\r\nPortName=USB\r\nHotelId=12345678\r\n"
      "CurrentCardNo=42\r\nLLock=1\r\n",
      "[DOORLOCKOPTION]\r\nDOORLOCKTYPE=RF\r\nPORTNAME=USB\r\nHOTELID=12345678\r\n"
      "CURRENTCARDNO=42\r\nLLOCK=1\r\n",
      "[doorlockoption]\nllock=1\ncurrentcardno=42\nhotelid=12345678\nportname=USB\n"
      "doorlocktype=RF",
  };
  for (const auto& file : files) {
    const TOption option = Loaded(file);
    EXPECT_EQ(option.DoorlockType, "RF") << file;
    EXPECT_EQ(option.PortName, "USB") << file;
    EXPECT_EQ(option.HotelId, "12345678") << file;
    EXPECT_EQ(option.CurrentCardNo, 42) << file;
    EXPECT_TRUE(option.LLock) << file;
  }
}

TEST_F(OptionTest, CurrentCardNoIsThirtyTwoBitsInTheFile) {
  struct Case {
    std::string inFile;
    std::int64_t loaded;
    std::string saved;
  };
  // Both ends of the 32-bit range load. One step beyond either end gives the default 1 instead of
  // wrapping, as do text that is no number and an empty value; "0x10" is read as hexadecimal, 16.
  const std::vector<Case> cases = {
      {"-1", -1, "-1"},       {"2147483647", 2147483647, "2147483647"},
      {"2147483648", 1, "1"}, {"-2147483649", 1, "1"},
      {"0x10", 16, "16"},     {"abc", 1, "1"},
      {"", 1, "1"},
  };
  for (const auto& c : cases) {
    TOption option = Loaded("[DoorlockOption]\r\nCurrentCardNo=" + c.inFile + "\r\n");
    EXPECT_EQ(option.CurrentCardNo, c.loaded) << c.inFile;
    option.Save();
    // The fallback "?" matches no expected value, so a key that Save failed to write shows up as a
    // mismatch.
    EXPECT_EQ(TIniFile(Path).ReadString("DoorlockOption", "CurrentCardNo", "?"), c.saved);
  }
}

// The field has 64 bits and the file 32, read as signed: 0x100000005 keeps 5, 0xFFFFFFFF becomes
// -1, and -0x100000000 has a low half of 0.
TEST_F(OptionTest, SaveWritesTheLowHalfOfAWideCounter) {
  TOption option = Loaded("");
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0x100000005LL, "5"}, {0xFFFFFFFFLL, "-1"}, {-0x100000000LL, "0"}};
  for (const auto& [counter, saved] : cases) {
    option.CurrentCardNo = counter;
    option.Save();
    EXPECT_EQ(TIniFile(Path).ReadString("DoorlockOption", "CurrentCardNo", "?"), saved);
  }
}

// Any trace of the 2 is lost in the bool, so saving normalises it to 1.
TEST_F(OptionTest, LLockOfTwoLoadsTrueAndSavesOne) {
  TOption option = Loaded("[DoorlockOption]\r\nLLock=2\r\n");
  EXPECT_TRUE(option.LLock);
  option.Save();
  EXPECT_EQ(TIniFile(Path).ReadString("DoorlockOption", "LLock", "?"), "1");
}

// The expected text takes HotelId from the loaded option, because its default is not a constant
// the test could spell out.
TEST_F(OptionTest, FirstSaveCreatesTheSectionWithTheKeysInOrder) {
  TOption option(Path);
  option.Load();
  option.Save();
  EXPECT_EQ(Dir.Read("Option.ini"),
            "[DoorlockOption]\r\n"
            "DoorlockType=IC\r\n"
            "PortName=COM1\r\n"
            "HotelId=" +
                option.HotelId +
                "\r\n"
                "CurrentCardNo=1\r\n"
                "LLock=0\r\n");
}

// The comment line, the other section and the unknown keys after LLock in the same section must
// survive in place, and the changed values must not move their lines.
TEST_F(OptionTest, SaveChangesOnlyItsOwnKeys) {
  const std::string before =
      "; front desk workstation 2\r\n"
      "[SysOption]\r\n"
      "Password=secret\r\n"
      "DoorlockPortNo=9000\r\n"
      "[DoorlockOption]\r\n"
      "DoorlockType=IC\r\n"
      "PortName=COM1\r\n"
      "HotelId=00000002\r\n"
      "CurrentCardNo=7\r\n"
      "LLock=0\r\n"
      "DelayMinutes=15\r\n"
      "UseNativeDoorlockDb=1\r\n"
      "SiteKey=unknown to the program\r\n";
  TOption option = Loaded(before);
  option.PortName = "USB";
  option.HotelId = "12345678";
  option.LLock = true;
  option.CurrentCardNo = 8;
  option.Save();
  EXPECT_EQ(Dir.Read("Option.ini"),
            "; front desk workstation 2\r\n"
            "[SysOption]\r\n"
            "Password=secret\r\n"
            "DoorlockPortNo=9000\r\n"
            "[DoorlockOption]\r\n"
            "DoorlockType=IC\r\n"
            "PortName=USB\r\n"
            "HotelId=12345678\r\n"
            "CurrentCardNo=8\r\n"
            "LLock=1\r\n"
            "DelayMinutes=15\r\n"
            "UseNativeDoorlockDb=1\r\n"
            "SiteKey=unknown to the program\r\n");
}

// The directory "gone" does not exist. Load accepts that and falls back to defaults; only Save
// reports it, with the full path in the message.
TEST_F(OptionTest, SaveToAnUnwritablePlaceRaises) {
  TOption option(Dir.File("gone/Option.ini"));
  option.Load();
  try {
    option.Save();
    FAIL() << "Save did not raise";
  } catch (const EIniFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + Dir.File("gone/Option.ini"));
  }
}

// Read-only by its mode bits: refused also when the values are unchanged, and also for root, whom
// no permission check stops.
TEST_F(OptionTest, SaveToAReadOnlyFileRaisesEvenWithItsOwnValues) {
  const std::string file =
      "[DoorlockOption]\r\nDoorlockType=IC\r\nPortName=USB\r\nHotelId=00000001\r\n"
      "CurrentCardNo=7\r\nLLock=0\r\n";
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "a value changed" : "the values as loaded");
    // Clears the read-only file left by the previous pass, so that Loaded can write a fresh one.
    std::filesystem::remove(Path);
    TOption option = Loaded(file);
    std::filesystem::permissions(Path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    if (changed) {
      option.PortName = "COM2";
    }
    try {
      option.Save();
      ADD_FAILURE() << "Save did not raise";
    } catch (const EIniFileError& error) {
      EXPECT_EQ(std::string(error.what()), "Unable to write to " + Path);
    }
    // A refused save must leave both the bytes and the mode bits as they were, so lifting the
    // protection to write would fail here.
    EXPECT_EQ(Dir.Read("Option.ini"), file);
    EXPECT_EQ(std::filesystem::status(Path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
  }
}

}  // namespace
