/*
 * Passes one connection attempt between threads as flags and a result under a mutex that is not
 * held while connecting.
 */
#include "store/PgConnectorUnit.h"

#include <exception>
#include <utility>

void TPgConnector::Want() {
  const std::lock_guard lock(Mutex_);
  // An outcome not yet taken turns the request into nothing, so Connect cannot overwrite it.
  Wanted_ = !Ended_;
}

void TPgConnector::Connect() {
  {
    const std::lock_guard lock(Mutex_);
    if (!Wanted_) {
      return;
    }
  }
  std::unique_ptr<TPgConnection> made;
  std::string failure;
  try {
    made = std::make_unique<TPgConnection>(Url_);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const std::lock_guard lock(Mutex_);
  Made_ = std::move(made);
  Failure_ = std::move(failure);
  // Also clears a Want that came during the attempt; this outcome answers it.
  Wanted_ = false;
  Ended_ = true;
}

bool TPgConnector::Take(std::unique_ptr<TPgConnection>& connection, std::string& failure) {
  const std::lock_guard lock(Mutex_);
  if (!Ended_) {
    return false;
  }
  connection = std::move(Made_);
  failure = std::move(Failure_);
  // Lets the next Want count again.
  Ended_ = false;
  return true;
}
