/*
 * Runs the binding that loads libV9rf.so against directories where that file is missing, is plain
 * text or lacks the expected functions, and then against the encoder simulator if a build has left
 * it in DOORLOCK_BIN_DIR. Available either succeeds or fills a reason with the cause. Placed under
 * TV9RFDoorlock, the binding passes that cause on to today.LOG, where the tests look for it. Calls
 * that reach the simulator are checked in its journal, found beside the state file, so the state
 * file is chosen before the binding is made.
 */
#include "doorlock/V9rfSharedLibraryUnit.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "doorlock/EncoderLibraryUnit.h"
#include "doorlock/V9RFDoorlockUnit.h"
#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "tests/support/ProgramFixture.h"

namespace {

// Points the simulator at a state file of the test's own for the guard's lifetime.
class TSimStateFile {
 public:
  // The last argument lets setenv replace a value that is already in the environment.
  explicit TSimStateFile(const std::string& path) { setenv("V9RF_SIM_STATE", path.c_str(), 1); }
  // The variable is removed, not put back to an earlier value, so two guards must not overlap.
  ~TSimStateFile() { unsetenv("V9RF_SIM_STATE"); }
};

class V9rfSharedLibraryTest : public TProgramFixture {
 protected:
  V9rfSharedLibraryTest() : TProgramFixture("today.LOG") {}
};

TEST_F(V9rfSharedLibraryTest, MissingLibraryIsUnavailableWithTheLoaderCause) {
  TV9rfSharedLibrary library(Dir.Path());
  std::string reason;

  EXPECT_FALSE(library.Available(reason));

  // The reason has to hold the full path, so that a reader of it learns which directory was
  // searched.
  EXPECT_NE(reason.find(Dir.File("libV9rf.so")), std::string::npos) << reason;
  char buffer[132];
  // A caller that goes on after Available has failed still gets an answer: with nothing loaded
  // these calls return -1.
  EXPECT_EQ(library.GetGuestCardinfoA(1, buffer, buffer), -1);
  EXPECT_EQ(library.CardEraseA(1, buffer), -1);
}

TEST_F(V9rfSharedLibraryTest, FileThatIsNoLibraryIsUnavailableWithTheLoaderCause) {
  Dir.Write("libV9rf.so", "not a shared object");
  TV9rfSharedLibrary library(Dir.Path());
  std::string reason;

  EXPECT_FALSE(library.Available(reason));

  EXPECT_NE(reason.find(Dir.File("libV9rf.so")), std::string::npos) << reason;
}

TEST_F(V9rfSharedLibraryTest, LibraryWithoutTheEncoderFunctionsIsUnavailable) {
  // Any real shared object lacking the four functions will do: the database library's file.
  Dl_info info{};
  // dladdr returns 0 on failure, and only after success does dli_fname name the file that holds
  // the address.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info), 0);
  // The copy bears the name the binding looks for, so loading gets past the file and fails on the
  // function lookup.
  std::filesystem::copy_file(info.dli_fname, Dir.File("libV9rf.so"));
  TV9rfSharedLibrary library(Dir.Path());
  std::string reason;

  EXPECT_FALSE(library.Available(reason));

  EXPECT_NE(reason.find("WriteGuestCardA"), std::string::npos) << reason;
  char buffer[132];
  EXPECT_EQ(library.CardEraseA(1, buffer), -1);
}

TEST_F(V9rfSharedLibraryTest, DriverWithoutTheLibraryLogsTheCauseAndNotConnected) {
  TV9RFDoorlock driver(std::make_unique<TV9rfSharedLibrary>(Dir.Path()));
  // Starts at 7, so that an untouched number can be told from one reset to 0.
  std::int64_t cardNo = 7;

  EXPECT_FALSE(driver.ReadCard(cardNo));

  const std::string log = AnsiToUtf8(Dir.Read("today.LOG"));
  EXPECT_NE(log.find("libV9rf.so"), std::string::npos) << log;
  // The smaller offset belongs to the earlier text: the cause is logged before the failed read.
  EXPECT_LT(log.find("libV9rf.so"), log.find("读卡失败发卡器没有连接！\r\n")) << log;
  EXPECT_EQ(cardNo, 7);
}

// The simulator is the library the program ships; when it has been built, the binding must find
// all four functions in it and reach them.
TEST_F(V9rfSharedLibraryTest, BindsTheShippedLibraryBesideTheProgram) {
  const std::string binDir = std::string(DOORLOCK_BIN_DIR) + "/";
  if (!std::filesystem::exists(binDir + "libV9rf.so")) {
    GTEST_SKIP() << "the encoder simulator has not been built";
  }
  TSimStateFile state(Dir.File("V9rfSim.state"));
  TV9rfSharedLibrary library(binDir);
  std::string reason;

  ASSERT_TRUE(library.Available(reason)) << reason;
  library.Buzzer(20);

  // The entry shows that the argument arrived, not merely that the functions were found.
  EXPECT_NE(Dir.Read("V9rfSim.journal").find("Buzzer arg=20"), std::string::npos);
}

TEST_F(V9rfSharedLibraryTest, DriverIssuesAndReadsACardOnTheShippedLibrary) {
  const std::string binDir = std::string(DOORLOCK_BIN_DIR) + "/";
  if (!std::filesystem::exists(binDir + "libV9rf.so")) {
    GTEST_SKIP() << "the encoder simulator has not been built";
  }
  TSimStateFile state(Dir.File("V9rfSim.state"));
  Option->HotelId = "00000012";
  TV9RFDoorlock driver(std::make_unique<TV9rfSharedLibrary>(binDir));
  // The driver's pauses are replaced by an empty function, so the test does not wait.
  driver.Wait = [](std::chrono::milliseconds) {};
  std::int64_t written = 0;
  std::int64_t read = 0;
  const TDateTime checkOut = EncodeDateTime({2024, 3, 7, 12, 0, 0, 0});

  EXPECT_TRUE(driver.WriteCard("", "", "", "贵宾1", "", 0, 0, checkOut, checkOut, false, written));
  EXPECT_TRUE(driver.ReadCard(read));

  // The read gives back the number the write reported, so both calls met the same simulated card.
  EXPECT_EQ(written, 1);
  EXPECT_EQ(read, 1);
  const std::string journal = Dir.Read("V9rfSim.journal");
  // The end is the check-out with two digits each for year, month, day, hour and minute: 12:00 on
  // 7 March 2024 gives 2403071200. The hotel id loses its leading zeros, 00000012 becoming 12.
  EXPECT_NE(journal.find("WriteGuestCardA hotel=12 seq=3 arg3=0 llock=0 end=2403071200 room=贵宾1"),
            std::string::npos)
      << journal;
}

}  // namespace

// An installed program refuses the simulator it finds where the maker's library belongs: the start
// and every request say why, and no call reaches it. Named in EncoderLibrary, it is used.
TEST_F(V9rfSharedLibraryTest, InstalledProgramUsesTheSimulatorOnlyWhereTheSettingNamesIt) {
  const std::string binDir = std::string(DOORLOCK_BIN_DIR) + "/";
  if (!std::filesystem::exists(binDir + "libV9rf.so")) {
    GTEST_SKIP() << "the encoder simulator has not been built";
  }
  TSimStateFile state(Dir.File("V9rfSim.state"));
  TEncoderLibrary choice;
  choice.SimulatorByNameOnly = true;
  std::string startError;
  // Kind still has its default here, so nothing names the simulator. The refusal comes back in
  // startError, and the driver is built all the same.
  TV9RFDoorlock driver(choice.Make(binDir, startError));
  std::int64_t cardNo = 7;

  EXPECT_FALSE(driver.FindLibrary());
  EXPECT_FALSE(driver.ReadCard(cardNo));

  EXPECT_EQ(startError, SimulatorRefusedText(binDir + "libV9rf.so"));
  const std::string log = AnsiToUtf8(Dir.Read("today.LOG"));
  EXPECT_NE(log.find(startError), std::string::npos) << log;
  EXPECT_LT(log.find(startError), log.find("读卡失败发卡器没有连接！\r\n")) << log;
  EXPECT_FALSE(driver.Simulated());
  EXPECT_FALSE(Dir.Exists("V9rfSim.journal"));

  // SimulatorByNameOnly stays true, so naming the file is what makes the difference.
  choice.Kind = TEncoderLibrary::TKind::SharedObject;
  choice.Path = binDir + "libV9rf.so";
  // Cleared so that the refusal above cannot be mistaken for a second one.
  startError.clear();
  const std::unique_ptr<TV9rfLibrary> named = choice.Make(binDir, startError);
  std::string reason;

  EXPECT_TRUE(named->Available(reason)) << reason;
  EXPECT_TRUE(named->Simulated());
  EXPECT_EQ(startError, "");
}
