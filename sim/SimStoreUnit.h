#pragma once

#include <string>

#include "sim/SimLockUnit.h"
#include "sim/SimStateUnit.h"

// The simulator's files: the state file, the lock file beside it ("<state>.lock") and the journal
// "V9rfSim.journal" in the same directory. Callers hold a TSimLock from Lock() around Load, Save
// and AppendJournal, exclusive for anything that writes.
class TSimStore {
 public:
  explicit TSimStore(std::string statePath);

  const std::string& StatePath() const { return StatePath_; }
  std::string LockPath() const { return StatePath_ + ".lock"; }
  std::string JournalPath() const;

  TSimLock Lock(TSimLock::TMode mode) const { return TSimLock(LockPath(), mode); }

  bool StateExists() const;
  // A missing state file gives the default state. Throws TSimStateError for a malformed file and
  // std::runtime_error when it cannot be read.
  TSimState Load() const;
  // Replaces the state file atomically (ReplaceFile); a new one is created 0644 less the umask.
  void Save(const TSimState& state) const;
  // Appends one line and its LF.
  void AppendJournal(const std::string& line) const;

 private:
  std::string StatePath_;
};
