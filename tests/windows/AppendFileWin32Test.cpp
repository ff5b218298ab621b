#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/AppendFile.h"
#include "platform/FileSystem.h"
#include "tests/windows/WinTestHelpers.h"

TEST(AppendFileWin32, FollowsThePathWhenTheFileIsReplacedOrRemoved) {
  const TWinTempDir dir;
  const std::string log = dir.File("20261218.log");
  TAppendFile file;
  ASSERT_TRUE(file.Append(log, "一\r\n", 0660));
  ASSERT_TRUE(file.Append(log, "two\r\n", 0660));
  EXPECT_EQ(file.SizeBefore(), 10);
  EXPECT_EQ(ReadWholeFile(log).Value, "一\r\ntwo\r\n");

  // Another writer appends meanwhile: the next entry still goes after it.
  ASSERT_TRUE(AppendToFile(log, "other\r\n", TAppendTarget::RegularFileOnly, 0660));
  ASSERT_TRUE(file.Append(log, "three\r\n", 0660));
  EXPECT_EQ(ReadWholeFile(log).Value, "一\r\ntwo\r\nother\r\nthree\r\n");

  // Renamed away (as a rotation does): the open file is left for a new one at the path.
  ASSERT_TRUE(MoveFileExW(Wide(log).c_str(), Wide(dir.File("old.log")).c_str(), 0));
  ASSERT_TRUE(file.Append(log, "four\r\n", 0660));
  EXPECT_EQ(ReadWholeFile(log).Value, "four\r\n");
  EXPECT_EQ(ReadWholeFile(dir.File("old.log")).Value, "一\r\ntwo\r\nother\r\nthree\r\n");
  EXPECT_EQ(TAppendFile::SizeAt(log).Value, 6u);
}

TEST(AppendFileWin32, OnlyRegularFiles) {
  const TWinTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(Wide(dir.File("folder")).c_str(), nullptr));
  TAppendFile file;
  EXPECT_FALSE(file.Append(dir.File("folder"), "x", 0660));
  EXPECT_EQ(file.Append("NUL", "x", 0660).Error(), EINVAL);
  EXPECT_TRUE(file.Append(dir.File("none/x.log"), "x", 0660).NotFound());
}
