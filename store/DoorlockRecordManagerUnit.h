#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/FileSystem.h"

struct sqlite3;

// The room and card-issue record store behind Client.mdb (SQLite). It opens an existing file only,
// never creates the file or its tables. Every failure is trapped, its message written to the
// daily log, and the operation returns normally.
class TDoorlockRecordManager {
 public:
  TDoorlockRecordManager();  // opens nothing
  ~TDoorlockRecordManager();
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // The connection text handed to the database layer by the original; kept for the record. The
  // SQLite layer itself takes the path from DbFileName.
  std::string ConnectionString;
  std::string DbFileName;

  // Opens DbFileName (existing file only, both tables required), closing any earlier connection.
  // Throws std::runtime_error with the database's message and the path.
  void Open();
  bool Connected() const;

  TDateTime GetLastCheckInTime(std::string_view RoomNo);
  void UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime);
  void AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime);
  void AddIssueCardRecord(std::string_view RegisterId, std::string_view CardNo,
                          std::string_view RoomNo, std::int32_t CardType, TDateTime LastCheckInTime,
                          TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                          std::string_view GuestName, TDateTime OpratingTime);

 private:
  // Opens again when there is no connection or when the file at DbFileName is no longer the one
  // that was opened (removed, or removed and put back).
  void EnsureOpen();
  bool StillSameFile() const;
  void Disconnect();
  // Keeps the write-ahead log empty between writes, so that a database put in place of a removed
  // one never finds the old one's pages in it.
  void ResetWal();

  sqlite3* Db_ = nullptr;
  TFileIdentity Identity_;  // of the file that Db_ opened
};

extern std::unique_ptr<TDoorlockRecordManager> DoorlockRecordManager;

// The connection text for a database path: the Jet provider text the original hands its
// database layer, with the path unquoted and followed directly by " ;Persist ...".
std::string MakeConnectionString(const std::string& dbFileName);
