#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// One accepted connection as the request handler sees it.
class TPeer {
 public:
  virtual ~TPeer() = default;
  // Queues bytes to be written to the client. Never blocks and never fails towards the caller: a
  // client that has gone simply does not get them. The connection closes after the handler returns
  // and the queued bytes have been sent.
  virtual void Write(std::string_view bytes) = 0;
  // True once the client has closed or reset its side of the connection. A client that only shut
  // down its sending side reads the same, since the two look alike from here. A peer that cannot
  // tell says false.
  virtual bool HasLeft() { return false; }
};

// Runs on the server's single worker thread, one complete request at a time. `request` holds the
// bytes before the first 0x00. Exceptions are caught by the server and end the connection.
using TRequestHandler = std::function<void(TPeer& peer, std::string request)>;

// The listening server: standalone Asio on one network thread, all IPv4 addresses, backlog 15, no
// connection limit, one request per connection (bytes up to the first 0x00, at most 16384 before
// it, no read time-out), then the connection is closed. Idle connections cost a socket, not a
// thread. Handlers run one after another on a worker thread of the server's own; a request is
// started once the worker has taken it from the queue.
class TTcpServer {
 public:
  static constexpr std::size_t MaxRequestBytes = 16384;
  static constexpr int ListenBacklog = 15;
  static constexpr std::chrono::milliseconds ReplyWaitAtEnd{5000};

  explicit TTcpServer(TRequestHandler handler);
  // Stops as Stop(0) does, then waits for the request in hand without a limit; its reply then has
  // ReplyWaitAtEnd to go out before every connection left is closed.
  ~TTcpServer();
  TTcpServer(const TTcpServer&) = delete;
  TTcpServer& operator=(const TTcpServer&) = delete;

  void SetPort(std::uint16_t port) { Port_ = port; }
  std::uint16_t Port() const { return Port_; }

  // Binds and listens; throws std::system_error (message from the system) when it cannot, and
  // then leaves nothing running. Called once: a server is not restarted.
  void Start();
  bool Active() const;
  // The port actually bound (differs from Port() when Port() is 0).
  std::uint16_t LocalPort() const;

  // Stops listening and, at once, closes every connection whose request has not started (idle,
  // still being read, or queued: queued requests are dropped without a reply). Then waits at most
  // `wait` for the request in hand to end and for the replies of started requests to go out, each
  // connection closing as its reply is out. When the wait ends first, connections whose handler
  // has returned are closed with their reply cut short; the connection of a handler still running
  // stays open, so its reply goes out when it ends. Returns false when the request in hand was
  // still running.
  bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

 private:
  class TImpl;
  std::uint16_t Port_ = 0;
  TRequestHandler Handler_;
  std::unique_ptr<TImpl> Impl_;
};
