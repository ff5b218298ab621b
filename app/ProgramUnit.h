#pragma once

#include <string>

class QApplication;
class TBaseDoorlock;

// Where the program keeps the files it writes: directories ending in "/".
struct TProgramPlaces {
  std::string Settings;  // Option.ini
  std::string Logs;      // the daily logs
  std::string Data;      // Client.mdb
  // The places are shared by the members of a group (the service's user and the operators):
  // every file the program creates there stays writable for the group.
  bool GroupShared = false;
  // The package's build: the encoder simulator is used only when EncoderLibrary names it, never
  // found by itself in the places of the maker's library.
  bool Installed = false;
};

// `places` as given at build time, each relative to `programDir` ("" for the program directory
// itself), made into the directories they name.
TProgramPlaces ResolvePlaces(const std::string& programDir, const TProgramPlaces& places);

// Start-up steps 1 to 4, each once and in this order, each for the directory it is given (ending
// in "/"): Option, LogFile, SysOption, then the record store.
void StartupOption(const std::string& settingsDir);
void StartupLogFile(const std::string& logDir);
void StartupSysOption(const std::string& settingsDir);
// Client.mdb in `dataDir`, the record store's settings from Option.ini in `settingsDir`. A failure
// is written to the log as its message alone, and start-up goes on.
void StartupRecordStore(const std::string& dataDir, const std::string& settingsDir);
void Startup(const TProgramPlaces& places);

// The lines the start writes about its places and the password, each when it applies: the places
// the program's user cannot write (standard error, the log, the window, the status line), an
// older file's plain-text password replaced by its hash (once; a file that cannot be written is
// logged and the start goes on).
void ReportUnwritablePlaces(const TProgramPlaces& places);
void HashPlainPassword(const std::string& settingsDir);

// The start log's line, once the port listens, while every site's default password is in use.
constexpr const char* DefaultPasswordLogText =
    "管理员密码仍是默认密码，请更改：doorlock --set-admin-password，或在窗口中用“更改管理员密码”";

// The reverse of start-up: the record store, then the log file. Option and SysOption live on.
void Teardown();

// Stores the driver in Doorlock (when not null), shows MainForm and returns once it has closed and
// been freed (its server stopped). With nobody at the screen a start error ends the run at once:
// the window is freed and TStartError leaves.
void RunInterface(QApplication& application, TBaseDoorlock* driver);

// With no display and no platform chosen, the window is drawn off screen and the program serves
// as usual. Returns true when it chose that.
bool SelectHeadlessPlatform();

// The file in the data place whose lock a running program holds for its whole run: whoever finds it
// held knows that a program is alive over these files and may be using the encoder.
constexpr const char* InstanceLockName = "doorlock.lock";

// The exit status of a run that a start error ended.
constexpr int StartFailureExitCode = 1;

// The program body: the application object, the driver opened, the service's status, RunInterface,
// the driver closed and freed. Reads no command line. The encoder library is the one Option.ini
// in `places` names (empty places: the program directory). Returns the exit status.
int ProgramBody(const TProgramPlaces& places = {});

// The whole process for the files in `places` (relative to the program directory): start-up, the
// program body, teardown. Exit code 0 after a normal close.
int RunProgram(const TProgramPlaces& places = {});
