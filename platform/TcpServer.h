#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/AddressList.h"
#include "platform/PeerLedger.h"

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
  // tell says false. Asked before the first Write, it costs one system call and no other thread.
  virtual bool HasLeft() { return false; }

  // Whether the request waited for its turn: work of the device the handlers share was done for
  // another request between its arrival and its turn (see TTcpServer::SetWorkCount), or the
  // handler marked a wait of its own (for a lock, say). How long anything took never counts. Only
  // a request that waited may be dropped for a client that has left; one served at once is served
  // whatever its client does.
  bool Waited() const { return Waited_; }
  void MarkWaited() { Waited_ = true; }

 protected:
  explicit TPeer(bool waited = false) : Waited_(waited) {}

 private:
  bool Waited_;
};

// Runs on the server's single worker thread, one complete request at a time. `request` holds the
// bytes before the first 0x00. Exceptions are caught by the server and end the connection.
using TRequestHandler = std::function<void(TPeer& peer, std::string request)>;

// Told of each connection closed unserved: the client's address (host byte order) and why. Runs on
// the network thread, so it must be quick; exceptions are caught and ignored.
using TRefusalHandler = std::function<void(std::uint32_t address, TRefusal reason)>;

// A count of the work done by the device the handlers share, moved once each time a call to it
// ends; read from the network and worker threads, so it must be safe there and quick.
using TWorkCount = std::function<std::uint64_t()>;

// The listening server: standalone Asio on one network thread, backlog ListenBacklog (the
// kernel's somaxconn caps it), TCP keep-alive on every accepted connection, one request per
// connection (bytes up to the first 0x00, at most 16384 before it, no read time-out), then the
// connection is closed. Idle connections cost a socket, not a thread. Handlers run one after
// another on a worker thread of the server's own; requests waiting for it are taken round-robin
// across client addresses in the order they started waiting (TFairQueue), and a request is
// started once the worker has taken it.
//
// By default it listens on all IPv4 addresses, lets every client in and sets no limit. Set before
// Start, an allow-list and limits (TPeerLedger) close a connection the moment it is accepted when
// its address is not on the list or holds as many connections as it may; nothing is read from it
// and nothing sent. A connection opened faster than its address's rate is kept and read when its
// turn at the rate comes. Where a total shared by all runs out, the address holding the most gives
// way, as the ledger decides (TPeerLedger::GiveWayTo, GiveWayForBytes): at the total of
// connections its oldest connection that has not sent a whole request, and when the bytes of
// requests not yet handled would pass their total, its newest unfinished request. A request of an
// address with as many waiting as it may is closed once complete. Either way the connection is
// never handed to the handler, and the refusal handler is told the address closed.
class TTcpServer {
 public:
  static constexpr std::size_t MaxRequestBytes = 16384;
  // Room for a burst of connects while the network thread is busy: a short queue would have the
  // kernel drop a desk's SYN, and its connect would wait a second for the retry.
  static constexpr int ListenBacklog = 1024;
  // Keep-alive on accepted connections: a client that vanished without a word (its machine off,
  // a SYN cookie under a flood) is found gone after KeepAliveIdle + KeepAliveCount probes
  // KeepAliveInterval apart, two minutes in all, and its connection no longer counts.
  static constexpr std::chrono::seconds KeepAliveIdle{60};
  static constexpr std::chrono::seconds KeepAliveInterval{10};
  static constexpr int KeepAliveCount = 6;
  static constexpr std::chrono::milliseconds ReplyWaitAtEnd{5000};
  // Descriptors the process keeps for everything but clients: the log, the record store, the
  // encoder's library, the service manager's socket, the toolkit.
  static constexpr std::size_t ReservedDescriptors = 128;

  // The connections the server may hold at once so that, with the reserve, the process stays
  // below its open-files limit.
  static std::size_t ConnectionsWithinOpenFiles();

  explicit TTcpServer(TRequestHandler handler);
  // Stops as Stop(0) does, then waits for the request in hand without a limit; its reply then has
  // ReplyWaitAtEnd to go out before every connection left is closed.
  ~TTcpServer();
  TTcpServer(const TTcpServer&) = delete;
  TTcpServer& operator=(const TTcpServer&) = delete;

  void SetPort(std::uint16_t port) { Port_ = port; }
  std::uint16_t Port() const { return Port_; }
  // The one local address to listen on (host byte order); 0, the default, is all of them.
  void SetListenAddress(std::uint32_t address) { ListenAddress_ = address; }
  void SetAllowedClients(TAddressList allowed) { Allowed_ = std::move(allowed); }
  void SetPeerLimits(TPeerLimits limits) { Limits_ = limits; }
  void SetRefusalHandler(TRefusalHandler handler) { RefusalHandler_ = std::move(handler); }
  // Read when a request arrives and when its turn comes: the request waited when the count moved
  // in between. Without one, a request waited when another request's turn began in between.
  void SetWorkCount(TWorkCount count) { WorkCount_ = std::move(count); }

  // Binds and listens; throws std::system_error (message from the system) when it cannot, and
  // then leaves nothing running. Called once: a server is not restarted.
  void Start();
  bool Active() const;
  // The port actually bound (differs from Port() when Port() is 0).
  std::uint16_t LocalPort() const;
  // Complete requests waiting for their turn now; any thread.
  std::size_t WaitingRequests() const;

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
  std::uint32_t ListenAddress_ = 0;
  TAddressList Allowed_;
  TPeerLimits Limits_;
  TRefusalHandler RefusalHandler_;
  TWorkCount WorkCount_;
  TRequestHandler Handler_;
  std::unique_ptr<TImpl> Impl_;
};
