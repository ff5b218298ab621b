#include "app/WorkerWatchUnit.h"

#include "doorlock/V9RFDoorlockUnit.h"
#include "store/PgRecordStoreUnit.h"
#include "store/SqliteRecordStoreUnit.h"

TWorkerWatch WorkerWatch;

namespace {

// A card: the write, the read-back and the buzzer.
constexpr int EncoderCallsPerRequest = 3;
// A card with both record switches on: a room looked up or added, the record written ahead and
// completed, the room's time stored.
constexpr int StoreCallsPerRequest = 5;
// Room for the work between the bounded calls.
constexpr std::chrono::seconds Margin{5};

// One store call of a card: a statement on the server (a card never connects), or Client.mdb's
// busy time, whichever is longer, for each of the two stores a server desk uses.
constexpr std::chrono::milliseconds StoreCallBound =
    TPgRecordStore::CardStatementBound + TSqliteRecordStore::BusyTime;

}  // namespace

TWorkerWatch::TStep::TStep(TWorkerWatch* watch, std::chrono::milliseconds bound) : Watch_(watch) {
  Watch_->Deadline_.store((TClock::now() + bound).time_since_epoch().count());
}

TWorkerWatch::TStep::~TStep() {
  Watch_->Deadline_.store(0);
}

TWorkerWatch::TStep TWorkerWatch::Request() {
  return TStep(&WorkerWatch, std::chrono::milliseconds(WorkerWatch.RequestBound_.load()));
}

TWorkerWatch::TStep TWorkerWatch::Upkeep() {
  return TStep(&WorkerWatch, UpkeepBound());
}

bool TWorkerWatch::Healthy() const {
  const TClock::rep deadline = Deadline_.load();
  return deadline == 0 || TClock::now().time_since_epoch().count() < deadline;
}

std::chrono::milliseconds RequestBound(std::chrono::seconds encoderCallTimeout, bool recordsOn) {
  return TV9RFDoorlock::ReadBackDelay + EncoderCallsPerRequest * encoderCallTimeout +
         (recordsOn ? StoreCallsPerRequest * StoreCallBound : std::chrono::milliseconds(0)) +
         Margin;
}

std::chrono::milliseconds UpkeepBound() {
  // A step is bounded by its budget and the statements begun within it; the connection is made
  // outside the step, where no request waits for it.
  return TPgRecordStore::StepBound() + Margin;
}
