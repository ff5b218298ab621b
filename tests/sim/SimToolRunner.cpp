/*
 * Runs a program to its end through a shell command line, with its output sent to files that are
 * then read back.
 */
#include "tests/sim/SimToolRunner.h"

#include <sys/wait.h>

#include <cstdlib>

#include "platform/FileSystem.h"

namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // A quote cannot be escaped within single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

TToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir, const std::vector<std::string>& envArgs) {
  std::string command = "env";
  for (const std::string& entry : envArgs) {
    command += " " + Quote(entry);
  }
  command += " " + Quote(program);
  for (const std::string& arg : args) {
    command += " " + Quote(arg);
  }
  // The names are appended directly, so workDir must end with a separator.
  const std::string outPath = workDir + "tool.out";
  const std::string errPath = workDir + "tool.err";
  command += " >" + Quote(outPath) + " 2>" + Quote(errPath) + " </dev/null";
  const int status = std::system(command.c_str());
  TToolRun run;
  // -1 means the shell itself did not exit normally.
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = ReadWholeFile(outPath).Value;
  run.Err = ReadWholeFile(errPath).Value;
  return run;
}

std::string SimToolPath() {
  return std::string(DOORLOCK_BIN_DIR) + "/v9rf-sim";
}
