/*
 * Turns the process arguments into one command and runs it. RunCommandLine collects the arguments,
 * Parse maps them to a TCommand or throws ECommandLineError, and the switch passes control to the
 * function for that command, whose result becomes the exit status. A parse error goes to standard
 * error with status 2 before any command has started.
 */
#include "app/CommandLineUnit.h"

#include <iostream>

#include "app/CheckEncoderUnit.h"
#include "app/ConfigCheckUnit.h"
#include "app/ProgramUnit.h"
#include "app/SetAdminPasswordUnit.h"
#include "platform/ProgramDir.h"

TCommandLine::TCommand TCommandLine::Parse(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    return TCommand::Run;
  }
  // The one accepted pair is tested before the count check below, which would refuse it. The order
  // of the two matters: with --allow-empty first, the error names --set-admin-password as the
  // extra option.
  if (arguments.size() == 2 && arguments[0] == "--set-admin-password" &&
      arguments[1] == "--allow-empty") {
    return TCommand::SetAdminPasswordAllowEmpty;
  }
  if (arguments.size() > 1) {
    // Names the second argument: "--version --help" is refused with '--help' in the message.
    throw ECommandLineError("one option at a time: '" + arguments[1] + "'");
  }
  const std::string& option = arguments.front();
  if (option == "--help" || option == "-h") {
    return TCommand::Help;
  }
  if (option == "--version") {
    return TCommand::Version;
  }
  if (option == "--check-config") {
    return TCommand::CheckConfig;
  }
  if (option == "--set-admin-password") {
    return TCommand::SetAdminPassword;
  }
  if (option == "--check-encoder") {
    return TCommand::CheckEncoder;
  }
  // On its own this option is known but misplaced, so it gets its own message rather than "unknown
  // option".
  if (option == "--allow-empty") {
    throw ECommandLineError("--allow-empty goes after --set-admin-password");
  }
  // Caught ahead of the general error below, which quotes the whole option and would print the
  // password that follows the equals sign.
  if (option.starts_with("--set-admin-password=")) {
    throw ECommandLineError(
        "--set-admin-password takes no value: the password is asked for, or read from standard "
        "input, so that it never shows in the process list or the shell's history");
  }
  throw ECommandLineError("unknown option '" + option + "'");
}

std::string TCommandLine::Usage() {
  return "Usage: doorlock [OPTION]\n"
         "The hotel door-lock interface. Without an option it serves front-desk clients on\n"
         "DoorlockPortNo of Option.ini: with the operator window on a desktop, headless as the\n"
         "service (systemctl start doorlock). No option below listens on a port.\n"
         "\n"
         "  --check-config        check Option.ini as a start would read it; prints each problem\n"
         "                        with its key and line; exit status 1 when the program would\n"
         "                        not start with it, 0 otherwise (warnings included)\n"
         "  --check-encoder       check that the encoder library loads and the encoder answers\n"
         "  --set-admin-password  set the administrator password: asked twice on a terminal,\n"
         "                        else one line read from standard input; a running program\n"
         "                        takes it at its next start; an empty password is refused\n"
         "  --set-admin-password --allow-empty\n"
         "                        the same, taking an empty line as the empty password\n"
         "  --version             print the version and exit\n"
         "  -h, --help            print this help and exit\n"
         "\n"
         "Exit status: 0 success, 1 failure, 2 a command line it does not take.\n"
         "The files: see /usr/share/doc/doorlock/OPERATIONS.md and doorlock(8).\n";
}

std::string TCommandLine::VersionText() {
  return std::string("doorlock ") + DOORLOCK_VERSION;
}

int RunCommandLine(int argc, char** argv, const TProgramPlaces& places) {
  std::vector<std::string> arguments;
  // Starts at 1 because argv[0] is the program's name.
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }
  // The starting value is not acted on after a failed parse, since the catch block returns.
  TCommandLine::TCommand command = TCommandLine::TCommand::Run;
  try {
    command = TCommandLine::Parse(arguments);
  } catch (const ECommandLineError& error) {
    std::cerr << "doorlock: " << error.what() << "\nTry 'doorlock --help'.\n";
    return UsageExitCode;
  }
  // There is no default label, so a compiler that checks switches can point out a command added to
  // the enum but not handled here.
  switch (command) {
    case TCommandLine::TCommand::Run:
      return RunProgram(places);
    case TCommandLine::TCommand::Help:
      std::cout << TCommandLine::Usage();
      return 0;
    case TCommandLine::TCommand::Version:
      std::cout << TCommandLine::VersionText() << '\n';
      return 0;
    case TCommandLine::TCommand::CheckConfig:
      // The places go in as given, because RunCheckConfig resolves them itself.
      return RunCheckConfig(places, std::cout);
    case TCommandLine::TCommand::SetAdminPassword:
      return RunSetAdminPassword(places, false);
    case TCommandLine::TCommand::SetAdminPasswordAllowEmpty:
      return RunSetAdminPassword(places, true);
    case TCommandLine::TCommand::CheckEncoder:
      // RunCheckEncoder appends file names to the places directly, so they are resolved against
      // the program directory first.
      return RunCheckEncoder(ResolvePlaces(ProgramDirectory(), places));
  }
  // Reached only with a value outside the enumeration, as each named command returns above.
  return 1;
}
