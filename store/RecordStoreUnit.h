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
  // The run of the program that wrote it: a start resolves only records of runs that are over.
  std::string RunId;
};

// One run of the program at a desk, as the desks of a property see each other's.
struct TDeskRun {
  std::string DeskName;
  std::string RunId;
  std::string Host;
  std::string Version;
  int Port = 0;             // 0 until the run listens
  std::string EncoderKind;  // the maker's library, through the host, simulated, missing
  TDateTime Started = 0;
  std::int64_t CardsToday = 0;
  std::string LastError;
};

// Where T_Room and T_IssueCardRecord live: the embedded file, or a database server shared by the
// desks of a property. Every operation throws std::runtime_error with the reason; the record
// manager traps, logs and absorbs it. Used by one thread at a time.
class TRecordStore {
 public:
  virtual ~TRecordStore() = default;

  // Opens the store and checks its tables (an earlier version's table gains what it lacks with the
  // first record written). Throws.
  virtual void Open() = 0;

  // The stored time of the room's first row, 0 when there is none or it is empty.
  virtual TDateTime GetLastCheckInTime(std::string_view RoomNo) = 0;
  // Stores the time in every row of the room, adding the room when it has none. True when the room
  // was added.
  virtual bool UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) = 0;
  // Adds the room with the time. False when a shared store already had it from another desk.
  virtual bool AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) = 0;
  // Adds the record, or completes the pending record with the same RecordId: its card number,
  // state and operating time change, nothing else. A record an earlier start resolved as of
  // unknown outcome is completed too, since its card number must never be lost: true then.
  virtual bool SaveIssueCardRecord(const TIssueCardRecord& record) = 0;
  // Marks the desk's pending records of runs other than `RunId` that are over as of unknown
  // outcome, and returns them as they are now. `AloneHere`: no other run of the program holds
  // this data place, so every other run that wrote into the file is over.
  virtual std::vector<TIssueCardRecord> ResolveEarlierRuns(std::string_view DeskName,
                                                           std::string_view RunId,
                                                           bool AloneHere) = 0;
  // Work that waits for a quiet moment (forwarding what this desk keeps, one batch at a time).
  // True when more of it is waiting.
  virtual bool Upkeep() { return false; }
  // Records this desk keeps that the shared store does not have yet; 0 for a store of its own.
  virtual std::size_t RecordsWaiting() const = 0;
  // Records the shared store refused, kept on this desk; 0 for a store of its own.
  virtual std::size_t RecordsSetAside() const { return 0; }
  // Other runs with this desk's name seen lately ("run id at host"); none for a store of its own,
  // where the instance lock keeps a second run off the data place.
  virtual std::vector<std::string> OtherLiveRuns() { return {}; }
  // What a shared store shows of this run; kept for the next renewal.
  virtual void UpdateRun(const TDeskRun&) {}
};

// A new RecordId: a random (version 4) UUID in its 36-character text form.
std::string NewRecordId();

// The log line for a pending record of an earlier run completed as of unknown outcome.
std::string UnknownOutcomeLine(const TIssueCardRecord& record);
// The log line for a record resolved as of unknown outcome whose card was written after all.
std::string LateOutcomeLine(const TIssueCardRecord& record);
