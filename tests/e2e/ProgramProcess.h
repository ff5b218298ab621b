#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A program under test, started as an operator or a service manager would start it. The destructor
// kills and reaps it when a test left it running.
class TProgramProcess {
 public:
  TProgramProcess() = default;
  ~TProgramProcess();
  TProgramProcess(const TProgramProcess&) = delete;
  TProgramProcess& operator=(const TProgramProcess&) = delete;

  // Starts `path` with exactly `environment` ("NAME=value" entries) in `workingDir`; standard
  // output and error go to `outputFile` (appended) when it is not empty. Throws on failure.
  void Start(const std::string& path, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::string& workingDir = "",
             const std::string& outputFile = "");

  pid_t Pid() const { return Pid_; }
  // True while the process has not ended (it is reaped as soon as it has).
  bool Running();
  void Signal(int signal);
  // The exit status once the process has ended within `timeout`, nullopt when it still runs. A
  // process ended by a signal gives 128 + the signal's number, as a shell reports it.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // True once the local TCP port accepts connections on `host`, false when the time ran out or the
  // process ended first.
  bool WaitForPort(std::uint16_t port, std::chrono::milliseconds timeout,
                   const std::string& host = "127.0.0.1");

  // The test's own environment without the variables named in `without`, then `extra` added.
  static std::vector<std::string> Environment(const std::vector<std::string>& without,
                                              const std::vector<std::string>& extra = {});
  // A local TCP port that nothing listens on at the moment of the call.
  static std::uint16_t FreePort();
  static bool PortFree(std::uint16_t port);

 private:
  pid_t Pid_ = -1;
  std::optional<int> ExitStatus_;
};

// Connects to 127.0.0.1:`port`, sends `bytes` and reads until the server closes the connection
// (or `timeout` passes). nullopt when the connection was refused.
std::optional<std::string> ExchangeRequest(std::uint16_t port, std::string_view bytes,
                                           std::chrono::milliseconds timeout);

// What one request on its own connection came to: whether the server answered and whether it
// closed the connection (rather than the time running out first).
struct TExchangeOutcome {
  bool Connected = false;
  bool Closed = false;
  std::string Reply;
};

// Connects to 127.0.0.1:`port`, sends `bytes` and reads until the server closes the connection or
// `timeout` passes. With a `source` (another loopback address, 127.0.0.2 say), the connection
// comes from there, as from another host.
TExchangeOutcome ExchangeOutcome(std::uint16_t port, std::string_view bytes,
                                 std::chrono::milliseconds timeout, const std::string& source = "");

// As ExchangeOutcome, but the client shuts down its sending side after `bytes`, as some client
// libraries and `nc -N` do, and then reads the reply.
TExchangeOutcome HalfClosedExchange(std::uint16_t port, std::string_view bytes,
                                    std::chrono::milliseconds timeout);

// Connects, sends `bytes` and closes at once, as a client that gives up before the reply. False
// when the connection was refused.
bool SendAndHangUp(std::uint16_t port, std::string_view bytes);

// A request sent on a connection that stays open, without reading, until HangUp or the end of the
// object: a client that gives up at a moment of its own choosing.
class TOpenRequest {
 public:
  TOpenRequest(std::uint16_t port, std::string_view bytes, const std::string& source = "");
  ~TOpenRequest();
  TOpenRequest(const TOpenRequest&) = delete;
  TOpenRequest& operator=(const TOpenRequest&) = delete;

  // False when the connection was refused.
  bool Connected() const { return Fd_ >= 0; }
  void HangUp();
  // Ends the request without hanging up (its sending side shut) and waits until the server has
  // closed the connection; false when that did not happen within `timeout`.
  bool LeaveAndWaitForClose(std::chrono::milliseconds timeout);

 private:
  int Fd_ = -1;
};
