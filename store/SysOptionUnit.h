#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The system settings of Option.ini: section "SysOption" and four door-lock switches that sit in
// section "DoorlockOption".
class TSysOption {
 public:
  // Stores the path; touches neither the file nor the other fields.
  explicit TSysOption(std::string fileName);

  // Reads every key; a missing or damaged file or value gives the key's default. Never fails.
  void Load();
  // Writes every key, each on its own; throws EIniFileError ("Unable to write to <path>").
  void Save();

  std::int32_t DoorlockPortNo = 0;
  bool UseNativeDoorlockDb = false;
  bool SaveDoorlockRecord = false;
  std::int32_t PolicePortNo = 0;
  std::int32_t MemberPortNo = 0;
  std::int32_t ScanPortNo = 0;
  std::string FileName;
  // The administrator password as stored: an argon2id hash string, or a plain text that an older
  // file holds (see admin/).
  std::string Password;
  std::int32_t DelayMinutes = 0;
  std::int32_t DelayMinutes2 = 0;

  // Who may connect and what each client may cost; read at start like DoorlockPortNo, and never
  // written by Save, so a file that lacks them keeps lacking them. The two texts are taken as
  // they stand (the server's start reads them); a limit below 1 or unreadable takes its default.
  std::string AllowedClients;
  std::string ListenAddress;
  std::int32_t MaxConnectionsPerClient = 0;
  std::int32_t MaxRequestsPerClientPerSecond = 0;
  std::int32_t MaxPendingRequestKB = 0;
  // Past this size of the day's log, received requests are logged short (see TLogFile).
  std::int32_t MaxDailyLogMB = 0;
};

// The process-wide system settings, created and loaded at start-up; lives until exit.
extern std::unique_ptr<TSysOption> SysOption;
