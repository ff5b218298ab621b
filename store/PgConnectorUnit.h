#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "store/PgConnectionUnit.h"

// Makes the connections of a desk's record store to its server where no card waits for them: the
// store asks for one under the device lock, the upkeep thread makes it between two of its steps
// without that lock (a server that is away, or a name lookup that hangs, holds no request), and
// the store takes it, or the reason it failed, at its next step. Safe from any thread.
class TPgConnector {
 public:
  explicit TPgConnector(std::string url) : Url_(std::move(url)) {}

  // Asks for a connection; nothing happens until Connect runs.
  void Want();
  // Makes the connection asked for, within TPgConnection::ConnectBound; does nothing otherwise.
  void Connect();
  // True when an attempt has ended: `connection` is the connection made, or null with `failure`
  // saying why.
  bool Take(std::unique_ptr<TPgConnection>& connection, std::string& failure);

 private:
  const std::string Url_;
  std::mutex Mutex_;
  bool Wanted_ = false;
  bool Ended_ = false;
  std::unique_ptr<TPgConnection> Made_;
  std::string Failure_;
};
