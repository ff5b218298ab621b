#include "platform/TcpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <sys/resource.h>
#include <sys/socket.h>

#include "platform/CloseOnExec.h"
#include "platform/FairQueue.h"

namespace {

using asio::ip::tcp;

// Idle clients cost this much each, so it stays small; requests grow a string instead.
constexpr std::size_t ReadChunkBytes = 512;
// A failed accept (out of descriptors, say) is retried after this pause instead of spinning.
constexpr auto AcceptRetryDelay = std::chrono::milliseconds(50);
// What the close reads and discards at most, so a flooding client cannot keep the network busy.
constexpr std::size_t MaxDrainBytes = 1 << 20;

// Keep-alive probes end the connection of a client that vanished; without them it would stay open
// and counted for ever, since the server never reads with a time-out.
void KeepAlive(tcp::socket& socket) {
  using TIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
  using TInterval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
  using TCount = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;
  std::error_code ignored;
  socket.set_option(tcp::socket::keep_alive(true), ignored);
  socket.set_option(TIdle(static_cast<int>(TTcpServer::KeepAliveIdle.count())), ignored);
  socket.set_option(TInterval(static_cast<int>(TTcpServer::KeepAliveInterval.count())), ignored);
  socket.set_option(TCount(TTcpServer::KeepAliveCount), ignored);
}

}  // namespace

class TTcpServer::TImpl {
 public:
  TImpl(TRequestHandler handler, TRefusalHandler refusalHandler, TWorkCount workCount,
        TPeerLedger ledger);
  ~TImpl();
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  void Start(std::uint32_t address, std::uint16_t port);
  bool Stop(std::chrono::milliseconds wait);
  bool Active() const { return Started_ && !Stopped_; }
  std::uint16_t LocalPort() const { return LocalPort_; }
  std::size_t WaitingRequests() {
    std::lock_guard lock(JobsMutex_);
    return Queue_.Size();
  }

 private:
  class TConnection;
  class TPeerLink;
  struct TJob {
    std::shared_ptr<TConnection> Connection;
    std::string Request;
    std::uint64_t WorkMark = 0;  // the work count when it arrived
  };

  // Network thread.
  void Accept();
  void OnAccept(const std::error_code& error, tcp::socket socket);
  void Admit(tcp::socket socket, std::uint32_t address);
  void Dispatch(std::shared_ptr<TConnection> connection, std::string request);
  void Forget(const std::shared_ptr<TConnection>& connection);
  // Takes `bytes` of `requester`'s request into the total; where it is full, the connection the
  // ledger picks gives way first. False when `requester` is that one.
  bool HoldBytes(TConnection& requester, std::size_t bytes);
  void ReleaseBytes(std::uint32_t address, std::size_t bytes) { Ledger_.Release(address, bytes); }
  // At the total of connections: closes the connection the ledger picks to give way to a
  // newcomer from `address`; false when the newcomer is the one refused (and reported).
  bool MakeRoomForConnection(std::uint32_t address);
  // A connection's request is whole: it no longer gives way at the total.
  void Completed(std::uint32_t address, std::uint64_t serial) {
    Ledger_.Completed(address, serial);
  }
  void Refused(std::uint32_t address, TRefusal reason);
  void CloseUnstarted(const std::deque<TJob>& dropped);
  template <class TWhich>
  void CloseWhere(TWhich which);
  void NoteIfAllClosed();
  void RunNetwork();

  // Worker thread.
  void RunWorker();
  void Serve(TJob job, bool waited);

  // The shared device's work count, or without one the turns begun; JobsMutex_ held.
  std::uint64_t WorkMark() const { return WorkCount_ ? WorkCount_() : TurnsBegun_; }

  // Main thread.
  std::deque<TJob> StopWorker();
  void WaitForConnections(std::chrono::milliseconds wait);

  TRequestHandler Handler_;
  TRefusalHandler RefusalHandler_;
  TWorkCount WorkCount_;
  asio::io_context Io_;
  asio::executor_work_guard<asio::io_context::executor_type> Work_;
  tcp::acceptor Acceptor_;
  asio::steady_timer RetryTimer_;
  // Open connections by serial; network thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<TConnection>> Connections_;
  TPeerLedger Ledger_;            // network thread only
  std::uint64_t NextSerial_ = 0;  // network thread only
  bool NetworkStopping_ = false;  // network thread only

  // Guards the queue, the worker's state and AllClosed_; JobsChanged_ signals any change of them.
  std::mutex JobsMutex_;
  std::condition_variable JobsChanged_;
  TFairQueue<TJob> Queue_;
  std::uint64_t TurnsBegun_ = 0;
  bool WorkerStopping_ = false;
  bool Busy_ = false;
  bool AllClosed_ = false;  // stopping, and no connection is open any more

  bool Started_ = false;
  bool Stopped_ = false;
  std::uint16_t LocalPort_ = 0;
  std::thread NetworkThread_;
  std::thread WorkerThread_;
};

// One accepted client. Lives on the network thread; owned by its pending operations, by the
// server's set of open connections and by the job that carries its request.
class TTcpServer::TImpl::TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  TConnection(tcp::socket socket, std::uint32_t address, std::uint64_t serial, TImpl& server)
      : Socket_(std::move(socket)),
        Handle_(Socket_.native_handle()),
        Address_(address),
        Serial_(serial),
        Server_(server) {}

  std::uint32_t Address() const { return Address_; }
  // Accept order: a larger serial is a newer connection.
  std::uint64_t Serial() const { return Serial_; }
  // Open with nothing of a request received yet (or not read yet, its turn at the rate to come).
  bool Silent() const { return Socket_.is_open() && !Dispatched_ && Held_ == 0; }
  // Open, its request not complete yet.
  bool Unfinished() const { return Socket_.is_open() && !Dispatched_; }

  // Whether the client has left, asked from the worker while the request is in hand and before
  // its first reply bytes: the network thread neither reads from nor closes the socket then, so
  // a peek at the descriptor needs no round trip to it.
  bool HasLeftSeenFromWorker() const {
    char byte = 0;
    const ssize_t got = ::recv(Handle_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  tcp::socket::executor_type Executor() { return Socket_.get_executor(); }

  void StartReading() { ReadMore(); }

  // A connection over its address's rate waits for its turn before a byte is read.
  void StartReadingAt(std::chrono::steady_clock::time_point when) {
    Turn_.emplace(Socket_.get_executor(), when);
    Turn_->async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error && self->Socket_.is_open()) {
        self->ReadMore();
      }
    });
  }

  // Its request has been handed to the server's queue.
  bool Dispatched() const { return Dispatched_; }
  // Its handler has returned; what is left is sending the reply.
  bool Finishing() const { return Finishing_; }

  // A client that has closed its side reads as end of file, one that has reset it as an error;
  // nothing to read yet, or bytes beyond its request, mean it is still there. Any other error
  // also means the connection is dead.
  bool HasLeft() {
    if (!Socket_.is_open()) {
      return true;
    }
    std::error_code error;
    Socket_.non_blocking(true, error);
    if (error) {
      return false;
    }
    char byte = 0;
    Socket_.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    return error && error != asio::error::would_block;
  }

  // Queues reply bytes; dropped once the connection is closed or a write has failed.
  void Deliver(std::string bytes) {
    if (!Socket_.is_open() || bytes.empty()) {
      return;
    }
    Pending_ += bytes;
    if (!Writing_) {
      WriteMore();
    }
  }

  // The handler is done: close as soon as the queued bytes are out.
  void Finish() {
    Finishing_ = true;
    if (!Writing_) {
      Close();
    }
  }

  // Half-closes, discards what the client sent beyond its request, then closes. Closing a socket
  // with unread bytes would send a reset, which can destroy a reply still in flight.
  void Close() {
    if (!Socket_.is_open()) {
      return;
    }
    std::error_code ignored;
    if (Turn_) {
      Turn_->cancel();
    }
    Socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Drain();
    Socket_.close(ignored);
    DropReceived();
    Server_.Forget(shared_from_this());
  }

 private:
  void ReadMore() {
    Socket_.async_read_some(
        asio::buffer(Chunk_),
        [self = shared_from_this()](const std::error_code& error, std::size_t count) {
          self->OnRead(error, count);
        });
  }

  void OnRead(const std::error_code& error, std::size_t count) {
    if (error) {
      // End of stream or failure before the terminator: nothing is handed on.
      Close();
      return;
    }
    if (!Server_.HoldBytes(*this, count)) {
      Server_.Refused(Address_, TRefusal::TooManyPendingBytes);
      Close();
      return;
    }
    Held_ += count;
    const std::size_t searchFrom = Received_.size();
    Received_.append(Chunk_.data(), count);
    const std::size_t end = Received_.find('\0', searchFrom);
    if (end != std::string::npos && end <= MaxRequestBytes) {
      Received_.resize(end);
      std::string request = std::exchange(Received_, std::string());
      // Its bytes still count until the request has been handled: a request waiting for its
      // turn costs memory as one being received does.
      Dispatched_ = true;
      Server_.Completed(Address_, Serial_);
      Server_.Dispatch(shared_from_this(), std::move(request));
      return;
    }
    if (Received_.size() > MaxRequestBytes) {
      Close();
      return;
    }
    ReadMore();
  }

  void WriteMore() {
    Writing_ = true;
    InFlight_ = std::exchange(Pending_, std::string());
    asio::async_write(Socket_, asio::buffer(InFlight_),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                        self->OnWritten(error);
                      });
  }

  void OnWritten(const std::error_code& error) {
    Writing_ = false;
    InFlight_.clear();
    if (error) {
      // The client has gone; the rest of the reply has nowhere to go.
      Pending_.clear();
      Close();
      return;
    }
    if (!Pending_.empty()) {
      WriteMore();
    } else if (Finishing_) {
      Close();
    }
  }

  // The request has been handled or never will be: its bytes no longer count.
  void DropReceived() {
    Received_ = std::string();
    Server_.ReleaseBytes(Address_, std::exchange(Held_, 0));
  }

  void Drain() {
    std::error_code error;
    Socket_.non_blocking(true, error);
    std::array<char, 4096> discard;
    std::size_t drained = 0;
    while (!error && drained < MaxDrainBytes) {
      drained += Socket_.read_some(asio::buffer(discard), error);
    }
  }

  tcp::socket Socket_;
  const tcp::socket::native_handle_type Handle_;
  const std::uint32_t Address_;
  const std::uint64_t Serial_;
  TImpl& Server_;
  std::optional<asio::steady_timer> Turn_;
  std::array<char, ReadChunkBytes> Chunk_;
  std::string Received_;
  std::size_t Held_ = 0;  // bytes of the request counted by the server's ledger
  std::string Pending_;
  std::string InFlight_;
  bool Writing_ = false;
  bool Finishing_ = false;
  bool Dispatched_ = false;
};

// The handler's view of a connection. Lives on the worker thread and only posts work to the
// connection's executor, so the socket is never touched off the network thread.
class TTcpServer::TImpl::TPeerLink final : public TPeer {
 public:
  TPeerLink(std::shared_ptr<TConnection> connection, bool waited)
      : TPeer(waited), Connection_(std::move(connection)) {}
  ~TPeerLink() override { Finish(); }
  TPeerLink(const TPeerLink&) = delete;
  TPeerLink& operator=(const TPeerLink&) = delete;

  void Write(std::string_view bytes) override {
    if (!Connection_ || bytes.empty()) {
      return;
    }
    Wrote_ = true;
    try {
      asio::post(Connection_->Executor(),
                 [connection = Connection_, data = std::string(bytes)]() mutable {
                   connection->Deliver(std::move(data));
                 });
    } catch (...) {
      // Out of memory: the client misses these bytes, the handler goes on.
    }
  }

  bool HasLeft() override {
    if (!Connection_) {
      return true;
    }
    if (!Wrote_) {
      return Connection_->HasLeftSeenFromWorker();
    }
    // A failed write may close the socket on the network thread: ask there.
    std::promise<bool> answer;
    std::future<bool> answered = answer.get_future();
    try {
      asio::post(Connection_->Executor(),
                 [&answer, connection = Connection_] { answer.set_value(connection->HasLeft()); });
    } catch (...) {
      return false;  // out of memory: the request is served as if the client were there
    }
    // The network thread runs until the worker has been joined, so the answer always comes.
    return answered.get();
  }

  // Hands the last reference to the network thread, where the connection closes and is freed.
  void Finish() noexcept {
    if (!Connection_) {
      return;
    }
    const auto executor = Connection_->Executor();
    try {
      asio::post(executor, [connection = std::move(Connection_)] { connection->Finish(); });
    } catch (...) {
      // Out of memory: Stop or the server's end closes the socket instead.
    }
  }

 private:
  std::shared_ptr<TConnection> Connection_;
  bool Wrote_ = false;
};

TTcpServer::TImpl::TImpl(TRequestHandler handler, TRefusalHandler refusalHandler,
                         TWorkCount workCount, TPeerLedger ledger)
    : Handler_(std::move(handler)),
      RefusalHandler_(std::move(refusalHandler)),
      WorkCount_(std::move(workCount)),
      Work_(asio::make_work_guard(Io_)),
      Acceptor_(Io_),
      RetryTimer_(Io_),
      Ledger_(std::move(ledger)),
      Queue_(Ledger_.Limits().WaitingPerAddress) {}

TTcpServer::TImpl::~TImpl() {
  if (Started_) {
    Stop(std::chrono::milliseconds(0));
    // The handler may be using the program's shared objects: never return under it.
    WorkerThread_.join();
    WaitForConnections(ReplyWaitAtEnd);
    std::promise<void> closed;
    asio::post(Io_, [this, &closed] {
      CloseWhere([](const TConnection&) { return true; });
      closed.set_value();
    });
    closed.get_future().wait();
    Work_.reset();
    NetworkThread_.join();
  }
  Connections_.clear();
}

void TTcpServer::TImpl::Start(std::uint32_t address, std::uint16_t port) {
  std::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4(address), port);
  Acceptor_.open(endpoint.protocol(), error);
  // Asio opens its sockets without close-on-exec; a child holding this one would keep the port.
  if (!error && !SetCloseOnExec(Acceptor_.native_handle())) {
    error = std::error_code(errno, std::system_category());
  }
  if (!error) {
    Acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  }
  if (!error && address != 0) {
    // A configured address may come from DHCP after the program starts at boot: bind it already.
    Acceptor_.set_option(asio::detail::socket_option::boolean<IPPROTO_IP, IP_FREEBIND>(true),
                         error);
  }
  if (!error) {
    Acceptor_.bind(endpoint, error);
  }
  if (!error) {
    Acceptor_.listen(ListenBacklog, error);
  }
  if (!error) {
    LocalPort_ = Acceptor_.local_endpoint(error).port();
  }
  if (error) {
    std::error_code ignored;
    Acceptor_.close(ignored);
    // Callers compare with std::errc; Asio's own category does not map to it.
    if (error.category() == asio::system_category()) {
      error = std::error_code(error.value(), std::system_category());
    }
    throw std::system_error(error);
  }
  Accept();
  Started_ = true;
  NetworkThread_ = std::thread([this] { RunNetwork(); });
  WorkerThread_ = std::thread([this] { RunWorker(); });
}

bool TTcpServer::TImpl::Stop(std::chrono::milliseconds wait) {
  if (!Started_) {
    return true;
  }
  if (!Stopped_) {
    Stopped_ = true;
    std::promise<void> closed;
    // Dropped jobs go with the lambda, so their connections are freed on the network thread.
    asio::post(Io_, [this, &closed, dropped = StopWorker()]() mutable {
      CloseUnstarted(dropped);
      dropped.clear();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  std::unique_lock lock(JobsMutex_);
  JobsChanged_.wait_for(lock, wait, [this] { return !Busy_ && AllClosed_; });
  const bool inHandEnded = !Busy_;
  const bool stillOpen = !AllClosed_;
  lock.unlock();
  if (stillOpen) {
    // A client that does not take its reply is not waited for beyond the bound.
    asio::post(Io_, [this] { CloseWhere([](const TConnection& c) { return c.Finishing(); }); });
  }
  return inHandEnded;
}

void TTcpServer::TImpl::Accept() {
  Acceptor_.async_accept(asio::make_strand(Io_),
                         [this](const std::error_code& error, tcp::socket socket) {
                           OnAccept(error, std::move(socket));
                         });
}

void TTcpServer::TImpl::OnAccept(const std::error_code& error, tcp::socket socket) {
  if (NetworkStopping_) {
    return;
  }
  if (error) {
    RetryTimer_.expires_after(AcceptRetryDelay);
    RetryTimer_.async_wait([this](const std::error_code& timerError) {
      if (!timerError && !NetworkStopping_) {
        Accept();
      }
    });
    return;
  }
  SetCloseOnExec(socket.native_handle());
  std::error_code ignored;
  const tcp::endpoint remote = socket.remote_endpoint(ignored);
  if (ignored) {
    // Gone before it was accepted: nothing to serve and no one to refuse.
    socket.close(ignored);
    Accept();
    return;
  }
  Admit(std::move(socket), remote.address().to_v4().to_uint());
  Accept();
}

void TTcpServer::TImpl::Admit(tcp::socket socket, std::uint32_t address) {
  if (Ledger_.AtConnectionTotal() && !MakeRoomForConnection(address)) {
    std::error_code ignored;
    socket.close(ignored);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  auto readFrom = now;
  if (const auto refusal = Ledger_.Admit(address, now, readFrom)) {
    // Closed before a byte is read: all the client gets is the close.
    Refused(address, *refusal);
    std::error_code ignored;
    socket.close(ignored);
    return;
  }
  KeepAlive(socket);
  const std::uint64_t serial = NextSerial_++;
  auto connection = std::make_shared<TConnection>(std::move(socket), address, serial, *this);
  Connections_.emplace(serial, connection);
  Ledger_.Opened(address, serial);
  if (readFrom > now) {
    connection->StartReadingAt(readFrom);
  } else {
    connection->StartReading();
  }
}

bool TTcpServer::TImpl::HoldBytes(TConnection& requester, std::size_t bytes) {
  while (!Ledger_.Hold(requester.Address(), requester.Serial(), bytes)) {
    const TPeerLedger::TGiveWay giveWay =
        Ledger_.GiveWayForBytes(requester.Address(), requester.Serial(), bytes);
    const auto found =
        giveWay.Connection ? Connections_.find(*giveWay.Connection) : Connections_.end();
    if (found == Connections_.end()) {
      return false;
    }
    Refused(giveWay.Address, giveWay.Reason);
    // A copy: closing erases it from the map.
    const std::shared_ptr<TConnection> victim = found->second;
    victim->Close();
  }
  return true;
}

bool TTcpServer::TImpl::MakeRoomForConnection(std::uint32_t address) {
  const TPeerLedger::TGiveWay giveWay = Ledger_.GiveWayTo(address);
  Refused(giveWay.Address, giveWay.Reason);
  if (!giveWay.Connection) {
    return false;
  }
  const auto found = Connections_.find(*giveWay.Connection);
  if (found != Connections_.end()) {
    // A copy: closing erases it from the map.
    const std::shared_ptr<TConnection> connection = found->second;
    connection->Close();
  }
  return true;
}

void TTcpServer::TImpl::Dispatch(std::shared_ptr<TConnection> connection, std::string request) {
  const std::uint32_t address = connection->Address();
  bool tooMany = false;
  {
    std::lock_guard lock(JobsMutex_);
    if (!WorkerStopping_) {
      if (Queue_.Push(address, TJob{connection, std::move(request), WorkMark()})) {
        JobsChanged_.notify_all();
        return;
      }
      tooMany = true;
    }
  }
  if (tooMany) {
    Refused(address, TRefusal::TooManyWaiting);
  }
  connection->Close();
}

void TTcpServer::TImpl::Forget(const std::shared_ptr<TConnection>& connection) {
  if (Connections_.erase(connection->Serial()) != 0) {
    Ledger_.Leave(connection->Address(), connection->Serial());
  }
  NoteIfAllClosed();
}

void TTcpServer::TImpl::Refused(std::uint32_t address, TRefusal reason) {
  if (!RefusalHandler_) {
    return;
  }
  try {
    RefusalHandler_(address, reason);
  } catch (...) {
    // Whatever the program does with a refusal, the server goes on.
  }
}

// A request in hand keeps its connection: its client must learn the outcome of what was done.
void TTcpServer::TImpl::CloseUnstarted(const std::deque<TJob>& dropped) {
  NetworkStopping_ = true;
  std::error_code ignored;
  Acceptor_.close(ignored);
  RetryTimer_.cancel();
  CloseWhere([](const TConnection& connection) { return !connection.Dispatched(); });
  for (const TJob& job : dropped) {
    job.Connection->Close();
  }
  NoteIfAllClosed();
}

template <class TWhich>
void TTcpServer::TImpl::CloseWhere(TWhich which) {
  for (auto next = Connections_.begin(); next != Connections_.end();) {
    // Closing erases the connection from the set; the iterator has already moved past it.
    const std::shared_ptr<TConnection> connection = (next++)->second;
    if (which(*connection)) {
      connection->Close();
    }
  }
}

void TTcpServer::TImpl::NoteIfAllClosed() {
  if (NetworkStopping_ && Connections_.empty()) {
    std::lock_guard lock(JobsMutex_);
    AllClosed_ = true;
    JobsChanged_.notify_all();
  }
}

void TTcpServer::TImpl::RunNetwork() {
  for (;;) {
    try {
      Io_.run();
      return;
    } catch (...) {
      // A failed completion (out of memory) must not end the server's network thread.
    }
  }
}

void TTcpServer::TImpl::RunWorker() {
  std::unique_lock lock(JobsMutex_);
  for (;;) {
    JobsChanged_.wait(lock, [this] { return WorkerStopping_ || !Queue_.Empty(); });
    if (WorkerStopping_) {
      return;
    }
    TJob job = Queue_.Pop();
    // The tail of the request before it (its last log lines, its reply) and a slow machine move
    // no count: only the device's work for another request does.
    const bool waited = WorkMark() != job.WorkMark;
    ++TurnsBegun_;
    Busy_ = true;
    lock.unlock();
    Serve(std::move(job), waited);
    lock.lock();
  }
}

void TTcpServer::TImpl::Serve(TJob job, bool waited) {
  TPeerLink peer(std::move(job.Connection), waited);
  try {
    Handler_(peer, std::move(job.Request));
  } catch (...) {
    // The request ends without a reply; the connection closes as after any other request.
  }
  {
    // Before the reply goes out: the client's next request, sent once it has the reply, must
    // find the worker free, or it would count as one that waited.
    std::lock_guard lock(JobsMutex_);
    Busy_ = false;
    JobsChanged_.notify_all();
  }
  peer.Finish();
}

std::deque<TTcpServer::TImpl::TJob> TTcpServer::TImpl::StopWorker() {
  std::lock_guard lock(JobsMutex_);
  WorkerStopping_ = true;
  JobsChanged_.notify_all();
  std::deque<TJob> dropped;
  while (!Queue_.Empty()) {
    dropped.push_back(Queue_.Pop());
  }
  return dropped;
}

void TTcpServer::TImpl::WaitForConnections(std::chrono::milliseconds wait) {
  std::unique_lock lock(JobsMutex_);
  JobsChanged_.wait_for(lock, wait, [this] { return AllClosed_; });
}

TTcpServer::TTcpServer(TRequestHandler handler) : Handler_(std::move(handler)) {}

std::size_t TTcpServer::ConnectionsWithinOpenFiles() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  const auto open = static_cast<std::size_t>(limit.rlim_cur);
  // A small limit keeps half for the process itself.
  return open > 2 * ReservedDescriptors ? open - ReservedDescriptors : open / 2;
}

TTcpServer::~TTcpServer() = default;

void TTcpServer::Start() {
  if (Impl_) {
    throw std::logic_error("TTcpServer::Start called twice");
  }
  auto impl = std::make_unique<TImpl>(Handler_, RefusalHandler_, WorkCount_,
                                      TPeerLedger(Allowed_, Limits_));
  impl->Start(ListenAddress_, Port_);
  Impl_ = std::move(impl);
}

bool TTcpServer::Active() const {
  return Impl_ && Impl_->Active();
}

std::uint16_t TTcpServer::LocalPort() const {
  return Impl_ ? Impl_->LocalPort() : 0;
}

std::size_t TTcpServer::WaitingRequests() const {
  return Impl_ ? Impl_->WaitingRequests() : 0;
}

bool TTcpServer::Stop(std::chrono::milliseconds wait) {
  return Impl_ ? Impl_->Stop(wait) : true;
}
