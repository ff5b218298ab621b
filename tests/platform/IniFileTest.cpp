/*
 * Runs TIniFile on real files in a temporary directory: a test lays down exact bytes, calls a read
 * or write method, then compares the returned value or the whole file byte for byte. The read
 * tests settle which line supplies a value and when the default stands in. The write tests settle
 * what stays untouched, who owns the file afterwards, and that writers in several threads or
 * processes keep each other's keys. Tests that hand files to other users or act as them need root
 * and are skipped without it.
 */
#include "platform/IniFile.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

// Option.ini does not exist when a test starts; a test that needs content writes it first, and the
// tests for missing files rely on its absence.
class IniFileTest : public ::testing::Test {
 protected:
  // The order of a directory listing is unspecified, so a test that expects more than one name has
  // to compare without order.
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Members are initialised in the order they are declared: Path is built from Dir, and Ini from
  // Path, so these three must stay in this order.
  TTempDir Dir;
  std::string Path = Dir.File("Option.ini");
  TIniFile Ini{Path};
};

// A file as sites keep them: mixed line ends and letter case, comments, blanks, duplicates.
const std::string SiteFile =
    "; written by hand\r\n"
    "Stray=before any section\r\n"
    "[DoorlockOption]\r\n"
    "  PortName =  USB \r\n"
    "HotelId=\n"
    "Quoted=\"  spaced  \"\r\n"
    "Half=\"abc\r\n"
    "Guest=\xD5\xC5\xC8\xFD\r\n"  // 张三 in GBK
    "Port=0x22AE\r\n"
    "BadPort=12a\r\n"
    "BigPort=2147483648\r\n"
    "Flag=2\r\n"
    "Word=abc\r\n"
    ";Commented=1\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "\r\n"
    "[doorlockoption]\r\n"
    "Later=in the second section of that name\r\n"
    "[SYSOPTION]\r\n"
    "password=secret";

// Section and key names match in any letter case. The first section of a name and the first line
// of a key win, so Dup gives "first", and Later, which stands in a second section of the same
// name, gives the default.
TEST_F(IniFileTest, ReadsStringsByTheFileRules) {
  Dir.Write("Option.ini", SiteFile);
  struct Case {
    std::string section;
    std::string key;
    std::string value;
  };
  // An empty value is still a value: HotelId gives "", not the default. Quotes come off only as a
  // pair, which protects the spaces inside Quoted, while Half keeps its single quote. Password
  // also shows that a last line without a line end is read.
  const std::vector<Case> cases = {
      {"DoorlockOption", "PortName", "USB"},      {"DOORLOCKOPTION", "portname", "USB"},
      {"DoorlockOption", "HotelId", ""},          {"DoorlockOption", "Quoted", "  spaced  "},
      {"DoorlockOption", "Half", "\"abc"},        {"DoorlockOption", "Guest", "张三"},
      {"DoorlockOption", "Dup", "first"},         {"DoorlockOption", "Missing", "default"},
      {"DoorlockOption", "Commented", "default"}, {"DoorlockOption", "Stray", "default"},
      {"DoorlockOption", "Later", "default"},     {"NoSuchSection", "PortName", "default"},
      {"SysOption", "Password", "secret"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ini.ReadString(c.section, c.key, "default"), c.value) << c.section << "." << c.key;
  }
}

// Port is hexadecimal: 0x22AE is 8192 + 512 + 160 + 14 = 8878. BigPort is one above the largest
// signed 32-bit number, so it falls back to the default just as the malformed BadPort and the
// empty HotelId do.
TEST_F(IniFileTest, ReadsIntegersAndBooleansOrTheirDefaults) {
  Dir.Write("Option.ini", SiteFile);
  EXPECT_EQ(Ini.ReadInteger("DoorlockOption", "Port", 8886), 8878);
  EXPECT_EQ(Ini.ReadInteger("DoorlockOption", "BadPort", 8886), 8886);
  EXPECT_EQ(Ini.ReadInteger("DoorlockOption", "BigPort", 8886), 8886);
  EXPECT_EQ(Ini.ReadInteger("DoorlockOption", "HotelId", 8886), 8886);
  EXPECT_EQ(Ini.ReadInteger("DoorlockOption", "Missing", -3), -3);
  // A number other than 0 or 1 still counts as true. Word is not a number, so it is asked for with
  // both defaults to show that the answer follows the default.
  EXPECT_TRUE(Ini.ReadBool("DoorlockOption", "Flag", false));
  EXPECT_FALSE(Ini.ReadBool("DoorlockOption", "Word", false));
  EXPECT_TRUE(Ini.ReadBool("DoorlockOption", "Word", true));
  EXPECT_TRUE(Ini.ReadBool("DoorlockOption", "Missing", true));
}

TEST_F(IniFileTest, ReadingAMissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(Ini.ReadString("DoorlockOption", "PortName", "COM1"), "COM1");
  EXPECT_EQ(Ini.ReadInteger("SysOption", "DoorlockPortNo", 8886), 8886);
  EXPECT_FALSE(Dir.Exists("Option.ini"));
}

TEST_F(IniFileTest, ReadingADirectoryGivesDefaults) {
  // On Linux open() accepts a directory for reading and only read() fails, so this is a different
  // failure from a missing file.
  fs::create_directory(Path);
  EXPECT_EQ(Ini.ReadString("DoorlockOption", "PortName", "COM1"), "COM1");
}

// The second value is 2046 letters and one two-byte GBK character, 2048 bytes in the file. A plain
// cut at 2047 would keep half of that character, so the whole character goes and 2046 bytes
// remain.
TEST_F(IniFileTest, LongValuesAreCutAt2047BytesWithoutSplittingACharacter) {
  Dir.Write("Option.ini", "[S]\r\nLong=" + std::string(3000, 'a') +
                              "\r\nCut=" + std::string(2046, 'b') + "\xD5\xC5\r\n");
  EXPECT_EQ(Ini.ReadString("S", "Long", ""), std::string(2047, 'a'));
  EXPECT_EQ(Ini.ReadString("S", "Cut", ""), std::string(2046, 'b'));
}

// The first write makes both the file and the section header; the next two find that section and
// append to it. New lines end in CRLF, and true is stored as 1.
TEST_F(IniFileTest, WritingCreatesAMissingFile) {
  Ini.WriteString("DoorlockOption", "PortName", "USB");
  Ini.WriteInteger("DoorlockOption", "CurrentCardNo", -15);
  Ini.WriteBool("DoorlockOption", "LLock", true);
  EXPECT_EQ(Dir.Read("Option.ini"),
            "[DoorlockOption]\r\nPortName=USB\r\nCurrentCardNo=-15\r\nLLock=1\r\n");
}

// The replaced line is written anew as key=value in the caller's spelling, without its old spaces,
// but with its own line end: LF stays LF, and the last line still has none. The section headers
// keep the spelling they had.
TEST_F(IniFileTest, ReplacingAKeyKeepsEveryOtherByte) {
  const std::string before =
      "; site notes\n"
      "[doorlockoption]\n"
      "  portname = COM1 \n"
      "Unknown=kept as it is  \n"
      "\n"
      "[SysOption]\r\n"
      "DoorlockPortNo=8886";
  Dir.Write("Option.ini", before);
  Ini.WriteString("DoorlockOption", "PortName", "USB");
  Ini.WriteInteger("SYSOPTION", "doorlockportno", 9000);
  EXPECT_EQ(Dir.Read("Option.ini"),
            "; site notes\n"
            "[doorlockoption]\n"
            "portname=USB\n"
            "Unknown=kept as it is  \n"
            "\n"
            "[SysOption]\r\n"
            "DoorlockPortNo=9000");
}

// LLock goes above the blank line, so the gap between the two sections survives. Password=x has no
// line end and must be given one before DoorlockPortNo is added, or the two would run together on
// one line.
TEST_F(IniFileTest, AddedKeyFollowsTheLastNonBlankLineOfItsSection) {
  Dir.Write("Option.ini",
            "[DoorlockOption]\r\n"
            "PortName=USB\r\n"
            "; a comment counts as a line\r\n"
            "\r\n"
            "[SysOption]\n"
            "Password=x");
  Ini.WriteBool("doorlockOPTION", "LLock", false);
  Ini.WriteInteger("SysOption", "DoorlockPortNo", 8886);
  EXPECT_EQ(Dir.Read("Option.ini"),
            "[DoorlockOption]\r\n"
            "PortName=USB\r\n"
            "; a comment counts as a line\r\n"
            "LLock=0\r\n"
            "\r\n"
            "[SysOption]\n"
            "Password=x\r\n"
            "DoorlockPortNo=8886\r\n");
}

// The two writes spell the section differently, yet the second finds the header made by the first,
// so no duplicate section appears whose keys a read would never reach.
TEST_F(IniFileTest, AddedSectionGoesAtTheEndUnderTheWritersSpelling) {
  Dir.Write("Option.ini", "[Other]\nk=v");
  Ini.WriteString("DoorLockOption", "CurrentCardNo", "1");
  Ini.WriteString("DoorlockOption", "PortName", "COM1");
  EXPECT_EQ(Dir.Read("Option.ini"),
            "[Other]\nk=v\r\n"
            "[DoorLockOption]\r\n"
            "CurrentCardNo=1\r\n"
            "PortName=COM1\r\n");
}

// Callers pass and receive UTF-8, and only the file holds GBK. A character without a GBK code is
// stored as a question mark, so the original cannot be read back.
TEST_F(IniFileTest, ValuesAreGbkInTheFile) {
  Ini.WriteString("S", "Guest", "张三\xE0\xB8\x81");  // the Thai letter has no GBK code
  EXPECT_EQ(Dir.Read("Option.ini"), "[S]\r\nGuest=\xD5\xC5\xC8\xFD?\r\n");
  EXPECT_EQ(Ini.ReadString("S", "Guest", ""), "张三?");
}

// Covers a parent directory that does not exist and a target that is itself a directory.
TEST_F(IniFileTest, FailedWriteRaisesWithTheFullPath) {
  const std::vector<std::string> paths = {Dir.File("missing/Option.ini"), Dir.File("AFolder")};
  fs::create_directory(Dir.File("AFolder"));
  for (const auto& path : paths) {
    TIniFile ini(path);
    try {
      ini.WriteString("DoorlockOption", "PortName", "USB");
      ADD_FAILURE() << "no error for " << path;
    } catch (const EIniFileError& error) {
      EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
  }
  // A failed write cleans up after itself: no parent directory is made, and neither a temporary
  // nor a lock file is left beside AFolder.
  EXPECT_FALSE(fs::exists(Dir.File("missing")));
  EXPECT_TRUE(fs::is_directory(Dir.File("AFolder")));
  EXPECT_TRUE(fs::is_empty(Dir.File("AFolder")));
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"AFolder"});
}

TEST_F(IniFileTest, WritingLeavesNoTemporaryFileAndKeepsThePermissions) {
  Dir.Write("Option.ini", "[S]\r\nk=1\r\n");
  fs::permissions(Path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Ini.WriteInteger("S", "k", 2);
  EXPECT_EQ(fs::status(Path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The lock file is meant to stay. If a lock file were removed after use, one writer could hold
  // the removed file while another creates and locks a new one.
  EXPECT_THAT(DirectoryEntries(), UnorderedElementsAre("Option.ini", "Option.ini.lock"));
}

TEST_F(IniFileTest, WritingTheValueAKeyAlreadyHoldsLeavesTheFileAlone) {
  Dir.Write("Option.ini", "[S]\r\nk=1\r\n");
  // A write puts a new file in the old one's place, so the inode number tells whether the file was
  // replaced, which its content alone could not show for an equal value.
  const auto inode = [this] {
    struct stat info {};
    ::stat(Path.c_str(), &info);
    return info.st_ino;
  };
  const auto before = inode();
  Ini.WriteInteger("S", "k", 1);
  EXPECT_EQ(inode(), before);
  Ini.WriteInteger("S", "k", 2);
  EXPECT_NE(inode(), before);
  EXPECT_EQ(Dir.Read("Option.ini"), "[S]\r\nk=2\r\n");
}

TEST_F(IniFileTest, WritingThroughALinkUpdatesTheLinkedFile) {
  Dir.Write("Site.ini", "[S]\r\nk=1\r\n");
  fs::create_symlink(Dir.File("Site.ini"), Path);
  Ini.WriteInteger("S", "k", 2);
  EXPECT_TRUE(fs::is_symlink(Path));
  EXPECT_EQ(Dir.Read("Site.ini"), "[S]\r\nk=2\r\n");
}

// Holds what a replacement could lose, compared as one value so that a mismatch shows all three
// parts.
struct TOwnership {
  uid_t Owner;
  gid_t Group;
  mode_t Mode;
  bool operator==(const TOwnership&) const = default;
};

// Lets GoogleTest print a mismatch with the mode in octal; the stream is set back to decimal for
// whatever is printed next.
std::ostream& operator<<(std::ostream& out, const TOwnership& o) {
  return out << o.Owner << ":" << o.Group << " " << std::oct << o.Mode << std::dec;
}

// Uses EXPECT because the ASSERT macros need a function returning void. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits.
TOwnership OwnershipOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

// The mode is set last because chown may clear setuid and setgid bits. A failed ASSERT leaves only
// this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void SetOwnership(const std::string& path, const TOwnership& o) {
  ASSERT_EQ(::chown(path.c_str(), o.Owner, o.Group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), o.Mode), 0) << path;
}

// Users and groups by number only: the kernel needs no account for them.
constexpr uid_t FrontDesk = 4242;
// Service is the user the child process writes as, ServiceGroup its own group, and SharedGroup the
// group it may have in common with the file's owner.
constexpr uid_t Service = 4244;
constexpr gid_t SharedGroup = 4243;
constexpr gid_t ServiceGroup = 4245;

TEST_F(IniFileTest, ReplacingKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving the file another owner needs root";
  }
  // None of these modes is the 0644 that a new file gets under the common umask 022, so each has
  // to be carried over from the old file.
  for (const mode_t mode : {0640, 0660, 0604}) {
    Dir.Write("Option.ini", "[S]\r\nk=1\r\n");
    const TOwnership before{FrontDesk, SharedGroup, mode};
    ASSERT_NO_FATAL_FAILURE(SetOwnership(Path, before));
    Ini.WriteInteger("S", "k", 2);
    EXPECT_EQ(Dir.Read("Option.ini"), "[S]\r\nk=2\r\n");
    EXPECT_EQ(OwnershipOf(Path), before);
  }
}

// A second user for real: a child process that takes the writer's user and groups, writes one key
// and exits 0 on success, 1 on the writer's error.
int WriteAs(uid_t user, const std::vector<gid_t>& groups, const std::string& path) {
  // Further results are 2 for any other exception, 3 when the child could not take the user or
  // groups, and -1 when it could not be started or did not exit normally. The groups must not be
  // empty, since the first becomes the child's main group.
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups come before the user: once setuid has given up root, the process may no longer change
    // them.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(groups.front()) != 0 ||
        ::setuid(user) != 0) {
      ::_exit(3);
    }
    // Each path ends in _exit, so the child never returns into the test runner or runs the
    // fixture's destructors on the parent's directory.
    try {
      TIniFile(path).WriteInteger("S", "k", 2);
      ::_exit(0);
    } catch (const EIniFileError&) {
      ::_exit(1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// Another user's file may be replaced only where the two share it through a group that the writer
// can keep; anything else fails rather than take the file from its owner or its group.
TEST_F(IniFileTest, AnotherUsersFileIsReplacedOnlyWhenSharedThroughTheWritersGroup) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running as a second user needs root";
  }
  // The writer has to create files in this directory; otherwise each case would fail because of
  // the directory and not because of the file's ownership.
  fs::permissions(Dir.Path(), fs::perms::all);
  struct Case {
    const char* name;
    TOwnership file;
    std::vector<gid_t> writerGroups;  // the first is the writer's own group
    bool replaced;
  };
  // In the third case mode 0666 would let the writer change the file in place, but it could not
  // give a replacement to SharedGroup. In the fourth it even owns the file, yet is refused for the
  // same reason.
  const std::vector<Case> cases = {
      {"SharedGroupWritable", {FrontDesk, SharedGroup, 0660}, {ServiceGroup, SharedGroup}, true},
      {"SharedGroupReadOnly", {FrontDesk, SharedGroup, 0640}, {ServiceGroup, SharedGroup}, false},
      {"WritableByAllGroupNotTheWriters", {FrontDesk, SharedGroup, 0666}, {ServiceGroup}, false},
      {"WritersOwnFileInAGroupNotTheWriters", {Service, SharedGroup, 0660}, {ServiceGroup}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dir.Write("Option.ini", "[S]\r\nk=1\r\n");
    ASSERT_NO_FATAL_FAILURE(SetOwnership(Path, c.file));
    // A refusal must be exactly 1, the writer's own error, so a child that crashed or failed to
    // change user does not pass for one.
    EXPECT_EQ(WriteAs(Service, c.writerGroups, Path), c.replaced ? 0 : 1);
    if (c.replaced) {
      EXPECT_EQ(Dir.Read("Option.ini"), "[S]\r\nk=2\r\n");
      // An ordinary user cannot give a file away, so the replacement belongs to the writer, while
      // group and mode are kept.
      EXPECT_EQ(OwnershipOf(Path), (TOwnership{Service, c.file.Group, c.file.Mode}));
    } else {
      EXPECT_EQ(Dir.Read("Option.ini"), "[S]\r\nk=1\r\n");
      EXPECT_EQ(OwnershipOf(Path), c.file);
    }
    EXPECT_THAT(DirectoryEntries(), UnorderedElementsAre("Option.ini", "Option.ini.lock"));
  }
}

// The lock file beside Option.ini, made by whoever saved first (root from a shell with a strict
// umask, say), never shuts out a later writer of another user.
TEST_F(IniFileTest, ALockFileMadeUnderAStrictUmaskLetsAnotherUserSave) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running as a second user needs root";
  }
  // The data place as the package makes it: the group's alone, new files take its group.
  ASSERT_NO_FATAL_FAILURE(SetOwnership(Dir.Path(), {0, SharedGroup, 02770}));
  Dir.Write("Option.ini", "[S]\r\nk=1\r\n");
  // Under this umask a newly created file would normally end up closed to the group. The umask
  // belongs to the whole process, so it is put back right after the write.
  const mode_t umaskBefore = ::umask(077);
  Ini.WriteInteger("S", "other", 1);
  ::umask(umaskBefore);
  ASSERT_NO_FATAL_FAILURE(SetOwnership(Path, {FrontDesk, SharedGroup, 0660}));

  EXPECT_EQ(WriteAs(Service, {ServiceGroup, SharedGroup}, Path), 0);
  EXPECT_EQ(Dir.Read("Option.ini"), "[S]\r\nk=2\r\nother=1\r\n");
  // Root still owns the lock file, so it is the group and its write permission that let the second
  // user open it.
  EXPECT_EQ(OwnershipOf(Path + ".lock"), (TOwnership{0, SharedGroup, 0660}));
}

// Writers on several threads each change their own key; none may undo another's change.
TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
  // Each thread has its own TIniFile, so the protection cannot rest on state inside one object. If
  // a thread's last write were undone, its key would read below 10, or 0 if it were gone.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      TIniFile ini(Path);
      for (int i = 1; i <= 10; ++i) {
        ini.WriteInteger("S", "Key" + std::to_string(t), i);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(Ini.ReadInteger("S", "Key" + std::to_string(t), 0), 10) << t;
  }
}

// Two processes each adding their own keys; every write re-reads under the lock beside the file,
// so neither replaces the file with a text read before the other's last change.
TEST_F(IniFileTest, WritersInOtherProcessesLoseNoKey) {
  // Each key is written only once, so a lost one is not restored by a later write and shows up in
  // the count.
  constexpr int Writes = 200;
  Dir.Write("Option.ini", "[S]\r\n");
  std::vector<pid_t> writers;
  for (const char* name : {"A", "B"}) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        TIniFile ini(Path);
        for (int i = 1; i <= Writes; ++i) {
          ini.WriteInteger("S", std::string(name) + std::to_string(i), i);
        }
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    ASSERT_GT(child, 0);
    writers.push_back(child);
  }
  // Waiting starts only after both children are running; waiting inside the loop above would run
  // them one after the other.
  for (const pid_t child : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  int missing = 0;
  for (const char* name : {"A", "B"}) {
    for (int i = 1; i <= Writes; ++i) {
      // The default 0 never equals a written number, since those start at 1, so an absent key and
      // a wrong value both count as missing.
      missing += Ini.ReadInteger("S", std::string(name) + std::to_string(i), 0) == i ? 0 : 1;
    }
  }
  EXPECT_EQ(missing, 0);
}

// A file saved by an editor as UTF-8 starts with a byte-order mark: no reader takes it for part
// of the first section's name, and a write keeps it and every other byte.
TEST_F(IniFileTest, AByteOrderMarkIsSkippedByEveryReadAndKeptByAWrite) {
  Dir.Write("Option.ini", "\xEF\xBB\xBF[SysOption]\r\nAllowedClients=127.0.0.5\r\n");
  EXPECT_TRUE(Ini.HasByteOrderMark());
  EXPECT_TRUE(Ini.HasSection("sysoption"));
  EXPECT_EQ(Ini.ReadString("SysOption", "AllowedClients", ""), "127.0.0.5");
  EXPECT_EQ(Ini.KeyLineNumber("SysOption", "AllowedClients"), 2u);
  EXPECT_TRUE(Ini.UnreadLines("SysOption", {"AllowedClients"}).empty());

  Ini.WriteInteger("SysOption", "DoorlockPortNo", 8886);
  EXPECT_EQ(Dir.Read("Option.ini"),
            "\xEF\xBB\xBF[SysOption]\r\nAllowedClients=127.0.0.5\r\nDoorlockPortNo=8886\r\n");

  // The file changes underneath the same object, which must answer from the new content and not
  // remember the mark.
  Dir.Write("Option.ini", "[SysOption]\r\n");
  EXPECT_FALSE(Ini.HasByteOrderMark());
  EXPECT_FALSE(Ini.HasSection("DoorlockOption"));
}

// Only the first line of a key in the first section of its name is read; every other line of it
// is named, wherever it stands.
TEST_F(IniFileTest, UnreadLinesNameAKeyWhereverTheReadsNeverLook) {
  Dir.Write("Option.ini",
            "AllowedClients=before any section\r\n"
            "[DoorlockOption]\r\n"
            "allowedclients = in another section\r\n"
            "[SysOption]\r\n"
            "AllowedClients=read\r\n"
            "AllowedClients=second line\r\n"
            "[SysOption]\r\n"
            "ListenAddress=second section\r\n");
  const std::vector<TIniUnreadLine> expected = {
      {"AllowedClients", 1, "AllowedClients=before any section", "SysOption"},
      {"AllowedClients", 3, "allowedclients = in another section", "SysOption"},
      {"AllowedClients", 6, "AllowedClients=second line", "SysOption"},
      {"ListenAddress", 8, "ListenAddress=second section", "SysOption"},
  };
  EXPECT_EQ(Ini.UnreadLines("SysOption", {"AllowedClients", "ListenAddress"}), expected);
  EXPECT_EQ(Ini.ReadString("SysOption", "AllowedClients", ""), "read");
}

}  // namespace
