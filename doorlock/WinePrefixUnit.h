#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

// A Wine prefix as the program uses it: the environment its Windows programs run with, and one
// persistent wineserver for it while the program runs, so that a host restarted after a crash
// starts in a fraction of a second. Wine's own server and system processes leave the process
// group of whoever started them, so they are stopped by asking the server (wineserver -k) at the
// end; a prefix that another program of this user still uses (tests share one) is left to the
// last one. Safe for one thread at a time per object.
class TWinePrefix {
 public:
  // `directory` ends in "/"; `wineDirectory` holds Wine's loaders (wine, wine64) and wineserver.
  TWinePrefix(std::string directory, std::string wineDirectory);
  ~TWinePrefix();
  TWinePrefix(const TWinePrefix&) = delete;
  TWinePrefix& operator=(const TWinePrefix&) = delete;

  const std::string& Directory() const { return Directory_; }
  const std::string& WineDirectory() const { return WineDirectory_; }
  // "NAME=value" for every Wine program of this prefix: quiet, without Mono, Gecko or the menu
  // builder, and with USER set (Wine needs it, and a service may have none).
  std::vector<std::string> Environment() const;
  // Starts the persistent server and boots the prefix, creating it on first use (some seconds and
  // some hundred megabytes). False with `reason` when Wine cannot do it. Once it has succeeded,
  // returns at once while the prefix's server runs; after the server died, ends what is left of
  // the prefix and prepares it again. `cancel` turning true gives up (the program is stopping).
  bool Prepare(std::string& reason, const std::atomic<bool>* cancel = nullptr);
  // Stops the server and every Wine process of the prefix (those of a server that died too),
  // unless another program uses it.
  void Stop();

  // How long booting a prefix may take: creating one takes about 15 s on a quiet machine.
  static constexpr std::chrono::seconds BootTimeout{180};

 private:
  // This user's Wine processes of the prefix, its server among them.
  std::vector<TProcessEntry> Processes() const;
  // Asks the server to end the prefix's processes, then ends those it did not know.
  void EndWhatIsLeft();

  std::string Directory_;
  std::string WineDirectory_;
  std::mutex Mutex_;
  int UsersLock_ = -1;  // a shared flock while this program uses the prefix
  bool Prepared_ = false;
};
