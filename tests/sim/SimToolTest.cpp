// v9rf-sim as an integrator uses it: commands, their output and exit statuses, the state file.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/SimToolRunner.h"
#include "tests/support/TempDir.h"

namespace {

// Gives each test a temporary directory of its own, where the state file does not exist until the
// test or the tool writes it.
class SimToolTest : public ::testing::Test {
 protected:
  std::string StatePath() const { return Dir.File("V9rfSim.state"); }

  // Puts --state before the command and removes V9RF_SIM_STATE from the environment, so a value
  // set on the developer's machine cannot reach the tool. Runs within one test share the state
  // file, so a later command sees what an earlier one changed.
  TToolRun Tool(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--state", StatePath()};
    full.insert(full.end(), args.begin(), args.end());
    return RunProgram(SimToolPath(), full, Dir.Path(), {"-u", "V9RF_SIM_STATE"});
  }

  TTempDir Dir;
};

// Asking for the status must not create the state file, even though the defaults are shown as if
// they had been read from one.
TEST_F(SimToolTest, StatusOfAMissingStateShowsTheDefaultsAndWritesNothing) {
  const TToolRun run = Tool({"status"});

  EXPECT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "State file: " + StatePath() +
                         " (not written yet: the defaults apply)\n"
                         "Encoder: connected\n"
                         "Card: 00000001, blank\n"
                         "Buzzer: 0 calls, last argument 0\n"
                         "Journal: " +
                         Dir.File("V9rfSim.journal") + "\n");
  EXPECT_FALSE(Dir.Exists("V9rfSim.state"));
}

TEST_F(SimToolTest, StatusShowsAGuestCardWithItsRoomAsUtf8) {
  // The doubled backslashes put the escapes themselves into the file as text. The tool has to turn
  // \xB7\xBF into bytes and those into the UTF-8 character 房 that the status prints.
  Dir.Write("V9rfSim.state",
            "connected=1\ncard=present\nserial=0000002A\ncontent=guest\nhotel=-7\nseq=3\n"
            "llock=1\nend=2403051407\nroom=\\xB7\\xBF101\nbuzzer_count=2\nbuzzer_last=20\n");

  const TToolRun run = Tool({"status"});

  EXPECT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "State file: " + StatePath() +
                         "\n"
                         "Encoder: connected\n"
                         "Card: 0000002A, guest card\n"
                         "Hotel: -7\n"
                         "Room: 房101\n"
                         "Valid until: 2403051407\n"
                         "Sequence: 3\n"
                         "Dead-lock override: 1\n"
                         "Buzzer: 2 calls, last argument 20\n"
                         "Journal: " +
                         Dir.File("V9rfSim.journal") + "\n");
}

TEST_F(SimToolTest, InsertGivesTheSerialOrTheNextOne) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Serial;
  };
  // The order matters, as each case continues from the state the last one left. A plain insert
  // adds one to the latest serial, even after a removal: 0000ABCE is removed and 0000ABCF follows.
  // After FFFFFFFF the count wraps to 00000000.
  const TCase cases[] = {
      {{"insert"}, "00000002"},              // after the default card 00000001
      {{"insert", "0000abcd"}, "0000ABCD"},  // either case, shown upper-case
      {{"insert"}, "0000ABCE"},
      {{"remove"}, ""},
      {{"insert"}, "0000ABCF"},  // a removed card's serial is not given out again
      {{"insert", "FFFFFFFF"}, "FFFFFFFF"},
      {{"insert"}, "00000000"},
  };
  for (const TCase& c : cases) {
    const TToolRun run = Tool(c.Args);
    SCOPED_TRACE(c.Args[0] + " -> " + c.Serial);
    ASSERT_EQ(run.Exit, 0) << run.Err;
    // An empty serial marks the remove step, for which only the exit status is checked.
    if (!c.Serial.empty()) {
      EXPECT_EQ(run.Out, "Inserted a blank card, serial " + c.Serial + ".\n");
      EXPECT_NE(Tool({"status"}).Out.find("Card: " + c.Serial + ", blank\n"), std::string::npos);
    }
  }
}

TEST_F(SimToolTest, RemoveUnplugAndPlugShowInTheStatus) {
  struct TCase {
    std::string Command;
    std::string Said;
    std::string Shown;
  };
  // These run in order on one state: the second remove finds the slot emptied by the first and
  // still succeeds, and plug undoes unplug.
  const TCase cases[] = {
      {"remove", "Removed card 00000001.\n", "Card: none\n"},
      {"remove", "The slot was already empty.\n", "Card: none\n"},
      {"unplug", "Encoder unplugged.\n", "Encoder: unplugged\n"},
      {"plug", "Encoder connected.\n", "Encoder: connected\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    const TToolRun run = Tool({c.Command});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, c.Said);
    EXPECT_NE(Tool({"status"}).Out.find(c.Shown), std::string::npos);
  }
  // With the card gone, last_serial keeps its number so that the next insert can count on from it.
  EXPECT_EQ(Dir.Read("V9rfSim.state"),
            "# Encoder simulator state: v9rf-sim changes it, sim/README.md describes it.\n"
            "connected=1\ncard=none\nlast_serial=00000001\nbuzzer_count=0\nbuzzer_last=0\n");
}

// A serial is exactly eight hexadecimal digits, so seven or nine characters, a G, a sign or a
// leading space are all refused. Usage errors exit with 2, print nothing on standard output and
// give both the message and the usage text on standard error.
TEST_F(SimToolTest, UsageErrorsFailWithAMessageAndChangeNothing) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  const TCase cases[] = {
      {{"insert", "1234567"}, "bad serial \"1234567\""},
      {{"insert", "123456789"}, "bad serial"},
      {{"insert", "0000ABCG"}, "bad serial"},
      {{"insert", "-0000001"}, "bad serial"},
      {{"insert", "+0000001"}, "bad serial"},
      {{"insert", " 0000001"}, "bad serial"},
      {{"insert", ""}, "bad serial"},
      {{"insert", "00000001", "00000002"}, "\"insert\" takes at most one serial"},
      {{"eject"}, "unknown command \"eject\""},
      {{"status", "now"}, "\"status\" takes no operand"},
      {{}, "no command"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    const TToolRun run = Tool(c.Args);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("v9rf-sim: " + c.Message), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("Usage: v9rf-sim"), std::string::npos) << run.Err;
  }
  EXPECT_FALSE(Dir.Exists("V9rfSim.state"));

  // Called without the Tool helper, which would supply the file name whose absence is tested here.
  const TToolRun bare = RunProgram(SimToolPath(), {"--state"}, Dir.Path());
  EXPECT_EQ(bare.Exit, 2);
  EXPECT_NE(bare.Err.find("--state needs a file name"), std::string::npos) << bare.Err;
}

// Failures with the state file exit with 1, which sets them apart from the 2 of a usage error.
TEST_F(SimToolTest, StateThatCannotBeWrittenOrReadFails) {
  const std::string missingDir = Dir.File("no-such-dir/V9rfSim.state");
  for (const char* command : {"insert", "remove", "unplug", "plug"}) {
    SCOPED_TRACE(command);
    const TToolRun run = RunProgram(SimToolPath(), {"--state", missingDir, command}, Dir.Path());
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("v9rf-sim: "), std::string::npos);
    EXPECT_NE(run.Err.find(Dir.File("no-such-dir/")), std::string::npos) << run.Err;
  }

  Dir.Write("V9rfSim.state", "connected=1\ncolour=blue\n");
  for (const char* command : {"status", "insert"}) {
    SCOPED_TRACE(command);
    const TToolRun run = Tool({command});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("line 2: unknown setting \"colour=blue\""), std::string::npos)
        << run.Err;
  }
  // The insert must have stopped before writing, or the unreadable file would have been replaced.
  EXPECT_EQ(Dir.Read("V9rfSim.state"), "connected=1\ncolour=blue\n");
}

TEST_F(SimToolTest, HelpExplainsTheCommandsWithExamples) {
  const TToolRun run = RunProgram(SimToolPath(), {"--help"}, Dir.Path());

  EXPECT_EQ(run.Exit, 0);
  // Only key phrases are looked for, so the help can be reworded around them without breaking the
  // test.
  for (const char* part :
       {"Usage: v9rf-sim [--state FILE] COMMAND", "insert [SERIAL]", "remove", "unplug", "plug",
        "V9RF_SIM_STATE", "V9rfSim.journal", "Examples:", "characters 33 to 40"}) {
    EXPECT_NE(run.Out.find(part), std::string::npos) << part;
  }
}

TEST_F(SimToolTest, StateDefaultsToTheVariableThenBesideTheTool) {
  // The tool is copied into the temporary directory so that a state file written beside it lands
  // there and not in the build directory. RunProgram leaves the current directory alone, so
  // finding the file there shows that the tool's own location was used.
  std::filesystem::copy_file(SimToolPath(), Dir.File("v9rf-sim"));
  std::filesystem::create_directory(Dir.File("elsewhere"));

  const TToolRun besideTool = RunProgram(Dir.File("v9rf-sim"), {"insert", "00000042"}, Dir.Path(),
                                         {"-u", "V9RF_SIM_STATE"});
  const TToolRun fromVariable = RunProgram(Dir.File("v9rf-sim"), {"insert", "00000043"}, Dir.Path(),
                                           {"V9RF_SIM_STATE=" + Dir.File("elsewhere/enc.state")});

  ASSERT_EQ(besideTool.Exit, 0) << besideTool.Err;
  ASSERT_EQ(fromVariable.Exit, 0) << fromVariable.Err;
  // This is read after both runs, so it also shows that the run with the variable set left the
  // file beside the tool alone: 42 stays here and 43 goes to the other file.
  EXPECT_NE(Dir.Read("V9rfSim.state").find("serial=00000042\n"), std::string::npos);
  EXPECT_NE(Dir.Read("elsewhere/enc.state").find("serial=00000043\n"), std::string::npos);
}

}  // namespace
