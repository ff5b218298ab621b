#pragma once

#include <string>

class QApplication;
class TBaseDoorlock;

// Start-up steps 1 to 4, each once and in this order, for the files in `programDir` (ending in
// "/"): Option, LogFile, SysOption, then the record store.
void StartupOption(const std::string& programDir);
void StartupLogFile(const std::string& programDir);
void StartupSysOption(const std::string& programDir);
// A failure is written to the log as its message alone, and start-up goes on.
void StartupRecordStore(const std::string& programDir);
void Startup(const std::string& programDir);

// The reverse of start-up: the record store, then the log file. Option and SysOption live on.
void Teardown();

// Stores the driver in Doorlock (when not null), shows MainForm and returns once it has closed and
// been freed (its server stopped).
void RunInterface(QApplication& application, TBaseDoorlock* driver);

// With no display and no platform chosen, the window is drawn off screen and the program serves
// as usual. Returns true when it chose that.
bool SelectHeadlessPlatform();

// The program body: the application object, the driver opened, RunInterface, the driver closed
// and freed. Reads no command line.
int ProgramBody();

// The whole process: start-up, the program body, teardown. Exit code 0 after a normal close.
int RunProgram();
