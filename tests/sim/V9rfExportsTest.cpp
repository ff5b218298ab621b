// The simulated encoder library as the program meets it: loaded with dlopen, called through the
// four functions, watched through its journal and the control tool.

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AnsiText.h"
#include "tests/sim/SimToolRunner.h"
#include "tests/support/TempDir.h"
#include "v9rf/V9rfApi.h"

namespace {

const std::string LibraryPath = std::string(DOORLOCK_BIN_DIR) + "/libV9rf.so";
// The literal is split because a hex escape takes in as many hex digits as follow it: joined up,
// the digits 101 would be read as part of \xBF.
const std::string Room101 =
    "\xB7\xBF"
    "101";  // "房101" in GBK

// The four functions of one loaded copy of the library.
struct TV9rfFunctions {
  void* Handle = nullptr;
  TWriteGuestCardA Write = nullptr;
  TGetGuestCardinfoA Read = nullptr;
  TCardEraseA Erase = nullptr;
  TBuzzer Buzz = nullptr;

  // RTLD_NOW makes unresolved symbols fail here instead of at a first call, and RTLD_LOCAL keeps
  // the names out of later symbol lookups, so a second copy can be loaded beside the first. If
  // dlopen fails, the four pointers stay null, which Complete reports.
  explicit TV9rfFunctions(const std::string& path) {
    Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle != nullptr) {
      Write = reinterpret_cast<TWriteGuestCardA>(dlsym(Handle, "WriteGuestCardA"));
      Read = reinterpret_cast<TGetGuestCardinfoA>(dlsym(Handle, "GetGuestCardinfoA"));
      Erase = reinterpret_cast<TCardEraseA>(dlsym(Handle, "CardEraseA"));
      Buzz = reinterpret_cast<TBuzzer>(dlsym(Handle, "Buzzer"));
    }
  }
  ~TV9rfFunctions() {
    if (Handle != nullptr) {
      dlclose(Handle);
    }
  }
  // A copy would close the same handle a second time and leave the other object's pointers aimed
  // at code that may be unloaded.
  TV9rfFunctions(const TV9rfFunctions&) = delete;
  TV9rfFunctions& operator=(const TV9rfFunctions&) = delete;

  bool Complete() const { return Write && Read && Erase && Buzz; }
};

class V9rfExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test calls through a null
    // pointer. The library is loaded once for the whole test program while Dir belongs to one
    // test; the variable points the shared copy at this test's state file and has to be set before
    // the first call.
    ASSERT_TRUE(Library.Complete()) << LibraryPath << ": " << dlerror();
    setenv("V9RF_SIM_STATE", Dir.File("V9rfSim.state").c_str(), 1);
  }
  void TearDown() override { unsetenv("V9RF_SIM_STATE"); }

  std::int32_t Write(std::int32_t hotel, std::uint8_t sequence = 3,
                     const std::string& room = "101") {
    char buffer[129];
    return Library.Write(hotel, sequence, 0, 1, "2403051407", room.c_str(), buffer);
  }

  std::int32_t Read(std::int32_t hotel, std::string* info = nullptr) {
    char buffer[128];
    char text[128];
    // The fill tells a text the library left alone from an empty one: info comes back as "" only
    // if the first byte was set to zero. strnlen keeps the copy inside the 128 bytes even when no
    // terminator was written.
    std::memset(text, 'x', sizeof text);
    const std::int32_t status = Library.Read(hotel, buffer, text);
    if (info != nullptr) {
      *info = std::string(text, strnlen(text, sizeof text));
    }
    return status;
  }

  std::int16_t Erase(std::int32_t hotel) {
    char buffer[132];
    return Library.Erase(hotel, buffer);
  }

  // Uses the state path that SetUp put in the environment, so a command changes what the next
  // library call sees.
  TToolRun Tool(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--state", Dir.File("V9rfSim.state")};
    full.insert(full.end(), args.begin(), args.end());
    return RunProgram(SimToolPath(), full, Dir.Path());
  }

  static TV9rfFunctions Library;
  TTempDir Dir;
};

// Has to stand below LibraryPath: both are built during static initialization in the order of this
// source, and dlopen needs the finished string.
TV9rfFunctions V9rfExportsTest::Library(LibraryPath);

TEST_F(V9rfExportsTest, LibraryExportsOnlyTheFourFunctions) {
  const TToolRun run = RunProgram("nm", {"-D", "--defined-only", LibraryPath}, Dir.Path());
  ASSERT_EQ(run.Exit, 0) << run.Err;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < run.Out.size()) {
    const std::size_t end = run.Out.find('\n', start);
    const std::string line = run.Out.substr(start, end - start);
    names.push_back(line.substr(line.rfind(' ') + 1));
    start = end + 1;
  }
  std::sort(names.begin(), names.end());
  // The whole list is compared, so a helper that becomes visible by accident fails the test as
  // surely as a missing function. V9rfSimulator is the one name here that TV9rfFunctions does not
  // look up.
  EXPECT_EQ(names, (std::vector<std::string>{"Buzzer", "CardEraseA", "GetGuestCardinfoA",
                                             "V9rfSimulator", "WriteGuestCardA"}));
}

TEST_F(V9rfExportsTest, MissingStateIsAConnectedEncoderWithBlankCard00000001) {
  std::string info;
  EXPECT_EQ(Read(1, &info), -2);
  EXPECT_EQ(info, "");

  EXPECT_EQ(Write(1), 0);

  ASSERT_EQ(Read(1, &info), 0);
  // The card number begins at offset 32: "HOTEL=00000001;" takes 15 characters, "SEQ=03;" 7,
  // "LL=01;" 6 and "UID=" 4. The size is checked first because substr throws when its start lies
  // past the end.
  ASSERT_GE(info.size(), 40u);
  EXPECT_EQ(info.substr(32, 8), "00000001");
}

TEST_F(V9rfExportsTest, CardInformationTextCarriesWhatWasWritten) {
  ASSERT_EQ(Tool({"insert", "8000abcd"}).Exit, 0);
  char buffer[129];
  // The values show the number formats: -2 comes back as its 32-bit two's complement FFFFFFFE, 253
  // as FD, and the tool's lower-case card number in capitals.
  ASSERT_EQ(Library.Write(-2, 253, 0, 1, "2403051407", Room101.c_str(), buffer), 0);

  char text[128];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(Library.Read(-2, buffer, text), 0);

  const std::string info(text, strnlen(text, sizeof text));
  EXPECT_EQ(info, "HOTEL=FFFFFFFE;SEQ=FD;LL=01;UID=8000ABCD;END=2403051407;ROOM=" + Room101);
  EXPECT_EQ(info.substr(32, 8), "8000ABCD");
  for (std::size_t i = info.size(); i < sizeof text; ++i) {
    EXPECT_EQ(text[i], '\0') << "byte " << i;
  }
}

TEST_F(V9rfExportsTest, StatusesFollowTheSlotAndTheConnection) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Steps;  // "erase" calls the library, anything else is a tool command
    std::int32_t ReadHotel;
    std::int32_t Read;
    std::int16_t Erase;
    std::int32_t Write;
  };
  // An erased or blank card fails Read with -2, yet Erase and Write still succeed on it. Without a
  // card all three give -2, and an unplugged encoder gives -1, which wins when the card is missing
  // too.
  const TCase cases[] = {
      {"card of another hotel", {}, 2, -2, 0, 0},
      {"erased card", {"erase"}, 1, -2, 0, 0},
      {"new blank card", {"insert"}, 1, -2, 0, 0},
      {"card removed", {"remove"}, 1, -2, -2, -2},
      {"encoder unplugged", {"unplug"}, 1, -1, -1, -1},
      {"unplugged with no card", {"remove", "unplug"}, 1, -1, -1, -1},
      {"plugged in again", {"unplug", "plug"}, 1, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // With no state file the simulator starts as a connected encoder with a blank card, so the
    // cases do not inherit from each other; the Write then makes it a card of hotel 1.
    std::filesystem::remove(Dir.File("V9rfSim.state"));
    ASSERT_EQ(Write(1), 0);
    for (const std::string& step : c.Steps) {
      if (step == "erase") {
        ASSERT_EQ(Erase(1), 0);
      } else {
        ASSERT_EQ(Tool({step}).Exit, 0) << step;
      }
    }
    std::string info = "stale";
    EXPECT_EQ(Read(c.ReadHotel, &info), c.Read);
    if (c.Read != 0) {
      EXPECT_EQ(info, "");
    }
    EXPECT_EQ(Erase(1), c.Erase);
    EXPECT_EQ(Write(1), c.Write);
  }
}

TEST_F(V9rfExportsTest, JournalHasOneExactLinePerCall) {
  char buffer[132];
  Library.Write(7, 253, 5, 1, "2403051407", Room101.c_str(), buffer);
  Library.Read(7, buffer, buffer);
  Library.Erase(7, buffer);
  Library.Buzz(20);
  Library.Write(-1, 0, 0, 0, "", "", buffer);
  ASSERT_EQ(Tool({"unplug"}).Exit, 0);
  Library.Read(7, buffer, buffer);
  Library.Erase(7, buffer);

  // A write line carries the arguments and no status, a read or erase line the hotel and the
  // status. The room is passed in GBK and journaled in UTF-8.
  EXPECT_EQ(Dir.Read("V9rfSim.journal"),
            "WriteGuestCardA hotel=7 seq=253 arg3=5 llock=1 end=2403051407 room=房101\n"
            "GetGuestCardinfoA hotel=7 status=0\n"
            "CardEraseA hotel=7 status=0\n"
            "Buzzer arg=20\n"
            "WriteGuestCardA hotel=-1 seq=0 arg3=0 llock=0 end= room=\n"
            "GetGuestCardinfoA hotel=7 status=-1\n"
            "CardEraseA hotel=7 status=-1\n");
}

TEST_F(V9rfExportsTest, RoomWithALineBreakStaysOnOneJournalLine) {
  Write(1, 3, "1\n01");

  EXPECT_EQ(Dir.Read("V9rfSim.journal"),
            "WriteGuestCardA hotel=1 seq=3 arg3=0 llock=1 end=2403051407 room=1\\x0A01\n");
}

TEST_F(V9rfExportsTest, OutputsStayInsideTheirBuffers) {
  // 40 GBK characters: more than the information text holds.
  std::string room;
  for (int i = 0; i < 40; ++i) {
    room += "\xB7\xBF";
  }
  constexpr std::size_t Guard = 16;
  // Behind the size the library may fill lie 16 bytes of 0x5A. The loop below asks for a
  // terminator within the size and an unchanged guard behind it.
  std::vector<char> write(129 + Guard, '\x5A');
  std::vector<char> read(128 + Guard, '\x5A');
  std::vector<char> info(128 + Guard, '\x5A');
  std::vector<char> erase(132 + Guard, '\x5A');

  Library.Write(1, 3, 0, 1, "2403051407", room.c_str(), write.data());
  ASSERT_EQ(Library.Read(1, read.data(), info.data()), 0);
  Library.Erase(1, erase.data());

  for (const auto* buffer : {&write, &read, &info, &erase}) {
    const std::size_t size = buffer->size() - Guard;
    EXPECT_NE(std::memchr(buffer->data(), '\0', size), nullptr) << "buffer of " << size;
    EXPECT_EQ(std::string(buffer->data() + size, Guard), std::string(Guard, '\x5A'))
        << "buffer of " << size;
  }
  const std::string text(info.data());
  ASSERT_LE(text.size(), 127u);
  const std::string head = "HOTEL=00000001;SEQ=03;LL=01;UID=00000001;END=2403051407;ROOM=";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // Only whole characters of the room: no lead byte cut from its trail byte.
  EXPECT_EQ(text.substr(head.size()), room.substr(0, (127 - head.size()) / 2 * 2));
}

TEST_F(V9rfExportsTest, BuzzerIsRecordedEvenWhenUnplugged) {
  Library.Buzz(20);
  ASSERT_EQ(Tool({"unplug"}).Exit, 0);
  Library.Buzz(7);

  const TToolRun run = Tool({"status"});
  EXPECT_NE(run.Out.find("Buzzer: 2 calls, last argument 7\n"), std::string::npos) << run.Out;
}

TEST_F(V9rfExportsTest, MalformedStateFailsWithItsOwnStatusAndIsKept) {
  Dir.Write("V9rfSim.state", "connected=maybe\n");
  char buffer[129];

  EXPECT_EQ(Read(1), -3);
  EXPECT_EQ(Erase(1), -3);
  EXPECT_EQ(Library.Write(1, 3, 0, 1, "2403051407", "101", buffer), -3);

  // A state that cannot be parsed is neither repaired nor overwritten, though the three calls are
  // still journaled.
  EXPECT_EQ(Dir.Read("V9rfSim.state"), "connected=maybe\n");
  EXPECT_EQ(Dir.Read("V9rfSim.journal"),
            "GetGuestCardinfoA hotel=1 status=-3\n"
            "CardEraseA hotel=1 status=-3\n"
            "WriteGuestCardA hotel=1 seq=3 arg3=0 llock=1 end=2403051407 room=101\n");
}

TEST_F(V9rfExportsTest, StateLiesBesideTheLibraryWithoutTheVariable) {
  // Without the variable the state goes next to the loaded file, so a copy in Dir is loaded to
  // keep the test's files out of the build directory.
  std::filesystem::copy_file(LibraryPath, Dir.File("libV9rf.so"));
  unsetenv("V9RF_SIM_STATE");
  const TV9rfFunctions copy(Dir.File("libV9rf.so"));
  ASSERT_TRUE(copy.Complete());

  copy.Buzz(20);

  EXPECT_TRUE(Dir.Exists("V9rfSim.state"));
  EXPECT_EQ(Dir.Read("V9rfSim.journal"), "Buzzer arg=20\n");
}

TEST_F(V9rfExportsTest, ConcurrentCallersAndTheToolLoseNoChange) {
  constexpr int Threads = 4;
  constexpr int CallsPerThread = 25;
  std::vector<std::thread> callers;
  for (int t = 0; t < Threads; ++t) {
    callers.emplace_back([] {
      for (int i = 0; i < CallsPerThread; ++i) {
        Library.Buzz(20);
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    // This is EXPECT and not ASSERT because a fatal failure would return while the threads are
    // still joinable, and destroying a joinable std::thread ends the process.
    EXPECT_EQ(Tool({"insert"}).Exit, 0);
  }
  for (std::thread& caller : callers) {
    caller.join();
  }

  const TToolRun run = Tool({"status"});
  // The card starts as 00000001 and five inserts take the next numbers, giving 6; 4 threads with
  // 25 calls give 100. An update lost between two threads, or between this process and the tool,
  // would leave a number short.
  EXPECT_NE(run.Out.find("Card: 00000006, blank\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Buzzer: 100 calls, last argument 20\n"), std::string::npos) << run.Out;
  const std::string journal = Dir.Read("V9rfSim.journal");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), Threads * CallsPerThread);
}

}  // namespace
