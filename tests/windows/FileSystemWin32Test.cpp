#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/FileSystem.h"
#include "tests/windows/WinTestHelpers.h"

namespace {

std::size_t EntriesIn(const TWinTempDir& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Root())) {
    ++count;
  }
  return count;
}

}  // namespace

TEST(FileSystemWin32, ReplaceWritesWholeFilesAndLeavesNoTemporary) {
  const TWinTempDir dir;
  const std::string path = dir.File("Option.ini");
  ASSERT_TRUE(ReplaceFile(path, "[SysOption]\r\n", 0660));
  ASSERT_TRUE(ReplaceFile(path, "[SysOption]\r\nPort=8000\r\n", 0660));
  const TFileResult<std::string> read = ReadWholeFile(path);
  ASSERT_TRUE(read) << read.Status.Message();
  EXPECT_EQ(read.Value, "[SysOption]\r\nPort=8000\r\n");
  EXPECT_EQ(EntriesIn(dir), 1u);
  EXPECT_TRUE(CheckReplaceable(path));
  EXPECT_TRUE(CheckReplaceable(dir.File("new.ini")));
}

TEST(FileSystemWin32, AReadOnlyFileIsNeverReplaced) {
  const TWinTempDir dir;
  const std::string path = dir.File("Option.ini");
  ASSERT_TRUE(ReplaceFile(path, "old", 0660));
  ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ReplaceFile(path, "new", 0660).Error(), EACCES);
  EXPECT_EQ(CheckReplaceable(path).Error(), EACCES);
  EXPECT_EQ(ReadWholeFile(path).Value, "old");
  SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileSystemWin32, ErrorsReadAsTheirErrorNumbers) {
  const TWinTempDir dir;
  const TFileStatus missing = RemoveFile(dir.File("none"));
  EXPECT_TRUE(missing.NotFound());
  EXPECT_EQ(missing.Message(), "No such file or directory");
  EXPECT_TRUE(ReadWholeFile(dir.File("none/Option.ini")).Status.NotFound());
  EXPECT_TRUE(ReplaceFile(dir.File("none/Option.ini"), "x", 0660).NotFound());
  EXPECT_FALSE(FileExists(dir.File("none")));

  ASSERT_TRUE(CreateExclusive(dir.File("Client.mdb"), 0660));
  EXPECT_TRUE(CreateExclusive(dir.File("Client.mdb"), 0660).AlreadyExists());
  EXPECT_TRUE(FileExists(dir.File("Client.mdb")));
}

TEST(FileSystemWin32, AppendsAtTheEndAndOnlyToRegularFiles) {
  const TWinTempDir dir;
  const std::string log = dir.File("20261218.log");
  ASSERT_TRUE(AppendToFile(log, "第一行\r\n", TAppendTarget::RegularFileOnly, 0660));
  ASSERT_TRUE(AppendToFile(log, "second\r\n", TAppendTarget::RegularFileOnly, 0660));
  EXPECT_EQ(ReadWholeFile(log).Value, "第一行\r\nsecond\r\n");
  EXPECT_EQ(FileSize(log).Value, 19u);

  ASSERT_TRUE(CreateDirectoryW(Wide(dir.File("folder")).c_str(), nullptr));
  EXPECT_FALSE(AppendToFile(dir.File("folder"), "x", TAppendTarget::RegularFileOnly, 0660));
  EXPECT_FALSE(AppendToFile("NUL", "x", TAppendTarget::RegularFileOnly, 0660));
}

TEST(FileSystemWin32, AReplacedFileIsAnotherFile) {
  const TWinTempDir dir;
  const std::string path = dir.File("Client.mdb");
  ASSERT_TRUE(ReplaceFile(path, "one", 0660));
  const TFileResult<TFileIdentity> first = IdentifyFile(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(IdentifyFile(path).Value, first.Value);
  ASSERT_TRUE(AppendToFile(path, "+", TAppendTarget::AnyFile, 0660));
  EXPECT_EQ(IdentifyFile(path).Value, first.Value);
  ASSERT_TRUE(ReplaceFile(path, "two", 0660));
  EXPECT_NE(IdentifyFile(path).Value, first.Value);
  EXPECT_TRUE(IdentifyFile(dir.File("none")).Status.NotFound());
}
