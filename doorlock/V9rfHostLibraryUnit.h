#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doorlock/V9rfLibraryUnit.h"

class TChildProcess;
class TWinePrefix;

// The maker's Windows DLL, driven through the encoder host (v9rf-host.exe) under Wine: every call
// is one frame to the host and one back (v9rf/V9rfHostProtocol.h). The calls of one request share
// one budget (EncoderCallTimeoutSeconds), the read-back after a card write one of its own; a host
// past it, one that dies or sends anything malformed is killed, the call fails as an unplugged
// encoder does (status -1) and the next call starts a new host, after a pause that grows while
// starting keeps failing. A call that never reached the host says so (LastCallReached). Once a
// write has reached the host within a request, a host failure raises EV9rfHostFailure: whether a
// card left the encoder is then unknown.
class TV9rfHostLibrary : public TV9rfLibrary {
 public:
  struct TSettings {
    std::string DllPath;     // the maker's DLL, a Linux path
    std::string HostPath;    // v9rf-host32.exe or v9rf-host64.exe, for the DLL's bitness
    std::string LoaderPath;  // Wine's loader for that bitness (/usr/lib/wine/wine or wine64)
    std::chrono::milliseconds CallTimeout{std::chrono::seconds(20)};
    int DllBits = 0;  // 32 or 64 as the DLL's header says; 0: not checked against the hello
  };

  // What the status line shows.
  struct TState {
    std::string Phase;  // "starting", "ready", "not running"
    std::uint64_t Restarts = 0;
    std::string LastReason;
  };

  TV9rfHostLibrary(TSettings settings, std::shared_ptr<TWinePrefix> prefix);
  // Closes the host's input and waits for it; never signals a host in the middle of a call.
  ~TV9rfHostLibrary() override;
  TV9rfHostLibrary(const TV9rfHostLibrary&) = delete;
  TV9rfHostLibrary& operator=(const TV9rfHostLibrary&) = delete;

  // Starts the host in the background when none runs; within a request, waits for its hello
  // within the request's budget. Outside a request it never waits.
  bool Available(std::string& reason) override;
  std::int32_t WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence, std::int32_t reserved,
                               std::uint8_t llock, const char* validityEnd, const char* room,
                               char* buffer129) override;
  std::int32_t GetGuestCardinfoA(std::int32_t hotel, char* buffer128, char* info128) override;
  std::int16_t CardEraseA(std::int32_t hotel, char* buffer132) override;
  std::int32_t Buzzer(std::int32_t argument) override;
  bool LastCallReached() const override { return LastCallReached_; }
  bool Simulated() const override { return Simulated_; }
  bool Hosted() const override { return true; }
  // Any thread.
  bool Ready() const override { return State().Phase == "ready"; }
  std::string StatusText() const override;

  // Any thread.
  TState State() const;
  // The pause before the next start after `failures` starts or calls in a row failed.
  static std::chrono::milliseconds BackOff(std::uint64_t failures);

 private:
  struct TReply {
    std::int32_t Result = 0;
    std::vector<std::string> Buffers;
  };
  enum class TPhase { Stopped, Starting, Ready, Failed };

  void StartHost(std::unique_lock<std::mutex>& lock);
  // Phase_ and the status line's copy of it; with Mutex_ held.
  void SetPhase(TPhase phase);
  void RunStart();
  std::optional<TReply> Call(std::uint32_t kind, const std::string& arguments,
                             std::size_t bufferCount);
  // Kills the host, counts the restart, logs why.
  void Fail(const std::string& reason);
  // Until when the next wait for the host may last: what is left of the request's budget, or a
  // whole CallTimeout outside a request.
  std::chrono::steady_clock::time_point Deadline() const;
  // Takes the time since `since` off the request's budget.
  void Spend(std::chrono::steady_clock::time_point since);
  // The failure of a call made after a write reached the host in this request.
  [[noreturn]] void ThrowUnknownOutcome() const;

 protected:
  void StartRequest() override;
  void StartReadBack() override;
  void EndRequest() override;

 private:
  TSettings Settings_;
  std::shared_ptr<TWinePrefix> Prefix_;
  mutable std::mutex Mutex_;
  std::condition_variable Changed_;
  TPhase Phase_ = TPhase::Stopped;  // Mutex_
  std::unique_ptr<TChildProcess> Host_;
  std::thread Starter_;
  std::atomic<bool> Stopping_ = false;
  std::string FailReason_;
  std::atomic<bool> Simulated_ = false;
  std::uint32_t NextId_ = 0;
  // What is left of the budget of the request in hand; nullopt outside a request. Mutex_.
  std::optional<std::chrono::steady_clock::duration> Budget_;
  bool WriteReached_ = false;  // a write reached the host in the request in hand
  bool LastCallReached_ = true;
  std::uint64_t FailuresInARow_ = 0;
  std::chrono::steady_clock::time_point NextStart_{};
  mutable std::mutex StatusMutex_;
  TState Status_{"not running", 0, ""};
  bool StartReported_ = false;
  bool SimulatedReported_ = false;
};

// A host call that failed half-way through a card write.
class EV9rfHostFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
