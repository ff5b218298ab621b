#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/IniFile.h"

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
  // Requests one address may have waiting for their turn at the encoder.
  std::int32_t MaxWaitingRequestsPerClient = 0;

  // The settings that decide who may ask for a key and what a client may cost ([SysOption]), and
  // where the records go ([DoorlockOption]).
  static const std::vector<std::string_view> SecurityKeys;
  static const std::vector<std::string_view> RecordSecurityKeys;
  // Each line of a security setting in the file that is never read (before any section, in
  // another section, in a second section of its own, a second line of the same key): such a
  // setting must not be taken for one in force. In the order of the file; empty when all is well
  // or the file cannot be read.
  std::vector<TIniUnreadLine> UnreadSecurityLines() const;
  // What a start (or a check of the file) says of such a line, naming the key and its line.
  static std::string UnreadLineText(const TIniUnreadLine& line);
};

// The process-wide system settings, created and loaded at start-up; lives until exit.
extern std::unique_ptr<TSysOption> SysOption;
