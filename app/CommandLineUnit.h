#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct TProgramPlaces;

// A command line the program does not take; the message says what was wrong.
class ECommandLineError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What `doorlock` was asked to do. Without arguments it runs (the window, or the service
// headless); each option does one thing for the administrator and ends, never listening.
class TCommandLine {
 public:
  enum class TCommand {
    Run,
    Help,
    Version,
    CheckConfig,
    SetAdminPassword,
    SetAdminPasswordAllowEmpty,
    CheckEncoder
  };

  // The arguments after the program's name. One option at most (`--allow-empty` goes with
  // `--set-admin-password`); throws ECommandLineError for anything else.
  static TCommand Parse(const std::vector<std::string>& arguments);
  static std::string Usage();
  // "doorlock 1.1.0"
  static std::string VersionText();
};

// Exit status of a command line the program does not take.
constexpr int UsageExitCode = 2;

// The whole process: the command line parsed and its command run for the files in `places`
// (relative to the program directory). Returns the exit status.
int RunCommandLine(int argc, char** argv, const TProgramPlaces& places);
