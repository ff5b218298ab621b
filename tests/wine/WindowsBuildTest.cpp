// The Windows builds as they leave the project, checked without running them: the 32-bit ones
// cannot run on these machines (no 32-bit Wine), so their imports, exports and calling convention
// are read from the files.
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string BinDir = DOORLOCK_BIN_DIR;
const std::string DllDir = DOORLOCK_TEST_DLL_DIR;

std::string Capture(const std::string& command) {
  std::string output;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char buffer[4096];
  for (std::size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    output.append(buffer, got);
  }
  return output;
}

// The names after "DLL Name:" in objdump's private headers.
std::set<std::string> Imports(const std::string& objdump, const std::string& file) {
  std::set<std::string> names;
  const std::string text = Capture(objdump + " -p '" + file + "'");
  for (std::size_t at = text.find("DLL Name: "); at != std::string::npos;
       at = text.find("DLL Name: ", at + 1)) {
    const std::size_t from = at + 10;
    names.insert(text.substr(from, text.find('\n', from) - from));
  }
  return names;
}

// The exported names of the name pointer table.
std::set<std::string> Exports(const std::string& objdump, const std::string& file) {
  std::set<std::string> names;
  const std::string text = Capture(objdump + " -p '" + file + "'");
  std::size_t at = text.find("[Ordinal/Name Pointer] Table");
  if (at == std::string::npos) {
    return names;
  }
  for (at = text.find('\n', at) + 1; at < text.size() && text[at] == '\t';) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    names.insert(line.substr(line.rfind(' ') + 1));
    at = end + 1;
  }
  return names;
}

}  // namespace

TEST(WindowsBuildTest, HostsAndDllsImportOnlyTheSystemAndItsCRuntime) {
  const std::set<std::string> system{"KERNEL32.dll", "msvcrt.dll"};
  EXPECT_EQ(Imports(DOORLOCK_MINGW32_OBJDUMP, BinDir + "/v9rf-host32.exe"), system);
  EXPECT_EQ(Imports(DOORLOCK_MINGW64_OBJDUMP, BinDir + "/v9rf-host64.exe"), system);
  EXPECT_EQ(Imports(DOORLOCK_MINGW32_OBJDUMP, DllDir + "/Ok32.dll"), system);
  EXPECT_EQ(Imports(DOORLOCK_MINGW32_OBJDUMP, BinDir + "/sim32/V9rf.dll"), system);
  EXPECT_EQ(Imports(DOORLOCK_MINGW64_OBJDUMP, BinDir + "/sim64/V9rf.dll"), system);
}

TEST(WindowsBuildTest, SimulatorDllsExportTheMakersNamesUndecoratedAndTheirOwnMark) {
  const std::set<std::string> names{"Buzzer", "CardEraseA", "GetGuestCardinfoA", "V9rfSimulator",
                                    "WriteGuestCardA"};
  EXPECT_EQ(Exports(DOORLOCK_MINGW32_OBJDUMP, BinDir + "/sim32/V9rf.dll"), names);
  EXPECT_EQ(Exports(DOORLOCK_MINGW64_OBJDUMP, BinDir + "/sim64/V9rf.dll"), names);
}

TEST(WindowsBuildTest, ThirtyTwoBitDllExportsTheUndecoratedNamesAndCleansItsArguments) {
  const std::string dll = DllDir + "/Ok32.dll";
  EXPECT_EQ(
      Exports(DOORLOCK_MINGW32_OBJDUMP, dll),
      (std::set<std::string>{"Buzzer", "CardEraseA", "GetGuestCardinfoA", "WriteGuestCardA"}));
  // The callee removes its arguments: 7, 3, 2 and 1 slots of 4 bytes.
  const std::string code = Capture(std::string(DOORLOCK_MINGW32_OBJDUMP) + " -d '" + dll + "'");
  for (const char* cleanup : {"ret    $0x1c", "ret    $0xc", "ret    $0x8", "ret    $0x4"}) {
    EXPECT_NE(code.find(cleanup), std::string::npos) << cleanup;
  }
}
