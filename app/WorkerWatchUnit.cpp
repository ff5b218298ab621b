#include "app/WorkerWatchUnit.h"

#include "doorlock/V9RFDoorlockUnit.h"
#include "store/PgConnectionUnit.h"

TWorkerWatch WorkerWatch;

namespace {

// A card: the write, the read-back and the buzzer.
constexpr int EncoderCallsPerRequest = 3;
// A card with both record switches on: a room looked up or added, the record written ahead and
// completed, the room's time stored, and a batch forwarded on a new connection.
constexpr int StoreCallsPerRequest = 5;
// Room for the work between the bounded calls.
constexpr std::chrono::seconds Margin{5};

// One store call: a new connection to the server, its statement, or Client.mdb's busy time.
constexpr std::chrono::milliseconds StoreCallBound =
    std::chrono::seconds(TPgConnection::ConnectTimeoutSeconds) + TPgConnection::StatementTimeout +
    TPgConnection::DeadlineMargin;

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
  // A new connection with its first batch, or one batch: a few statements at most.
  return 3 * StoreCallBound + Margin;
}
