#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

// The states of a card-issue record: written ahead of the encoder as pending, then completed with
// the outcome; a pending record found at the next start is completed as unknown.
inline constexpr std::string_view RecordPending = "pending";
inline constexpr std::string_view RecordWritten = "written";
inline constexpr std::string_view RecordFailed = "failed";
inline constexpr std::string_view RecordUnknown = "unknown";

// One row of T_IssueCardRecord. RecordId is unique across every desk of a property, so that a row
// forwarded twice is still one row.
struct TIssueCardRecord {
  std::string RegisterId;
  std::string CardNo;
  std::string RoomNo;
  std::int32_t CardType = 0;
  TDateTime LastCheckInTime = 0;
  TDateTime CheckInTime = 0;
  TDateTime CheckOutTime = 0;
  bool IsCopy = false;
  std::string GuestName;
  TDateTime OpratingTime = 0;
  std::string RecordId;
  std::string DeskName;
  std::string RecordState;
};

// Where T_Room and T_IssueCardRecord live: the embedded file, or a database server shared by the
// desks of a property. Every operation throws std::runtime_error with the reason; the record
// manager traps, logs and absorbs it. Used by one thread at a time.
class TRecordStore {
 public:
  virtual ~TRecordStore() = default;

  // Connects, checks the tables and brings an earlier version's table up to date. Throws.
  virtual void Open() = 0;
  virtual bool Connected() const = 0;

  // The stored time of the room's first row, 0 when there is none or it is empty.
  virtual TDateTime GetLastCheckInTime(std::string_view RoomNo) = 0;
  // Stores the time in every row of the room, adding the room when it has none. True when the room
  // was added.
  virtual bool UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) = 0;
  // Adds the room with the time. False when a shared store already had it from another desk.
  virtual bool AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) = 0;
  // Adds the record, or completes the pending record with the same RecordId: its card number,
  // state and operating time change, nothing else.
  virtual void SaveIssueCardRecord(const TIssueCardRecord& record) = 0;
  // Marks every pending record of the desk as of unknown outcome and returns them as they are now.
  virtual std::vector<TIssueCardRecord> ResolvePendingRecords(std::string_view DeskName) = 0;
  // Records this desk keeps that the shared store does not have yet; 0 for a store of its own.
  virtual std::size_t RecordsWaiting() const = 0;
};

// A new RecordId: a random (version 4) UUID in its 36-character text form.
std::string NewRecordId();

// The log line for a pending record completed as of unknown outcome.
std::string UnknownOutcomeLine(const TIssueCardRecord& record);
