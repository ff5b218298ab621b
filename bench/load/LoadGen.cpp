// A bounded load generator for the door-lock framing, loopback only: N concurrent clients, one
// request per connection, until a request count or a time limit is reached. Optionally holds K
// silent connections open for the whole run, or K that trickle a byte every few seconds, from one
// source address or spread over many of 127.0.0.0/8. Reports requests per second and latency
// percentiles as one line of key=value pairs, so that scripts can read it.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
  unsigned short Port = 8886;
  int Clients = 32;
  long Requests = 20000;
  double Seconds = 20.0;
  int Idle = 0;
  int Pid = 0;
  std::string Source;    // the clients' local address; empty: the system's choice
  int SourceSpread = 1;  // consecutive addresses from Source the connections rotate over
  int Flood = 0;         // threads that connect and close at once, for the whole run
  std::string FloodSource = "127.0.2.1";  // the first local address of the flood
  int FloodSpread = 40;                   // consecutive addresses it comes from in turn
  std::string IdleSource;                 // the first local address of the idle connections
  int IdleSpread = 1;         // consecutive addresses from IdleSource they are spread over
  double TrickleSeconds = 0;  // each idle connection sends a byte this often; 0: silent
  int IdleFill = 0;           // bytes (never 0x00) each idle connection sends once it connects
  std::string Request = "<R type=\"Unknown\"/>";
  std::string Expect;
};

struct TStats {
  std::vector<double> LatenciesMs;
  long Replied = 0;
  long Unexpected = 0;
  long Errors = 0;
  long Started = 0;
  std::uint32_t NextSource = 0;  // rotates the clients' source over SourceSpread addresses
};

// A socket bound to `source` (any port), or left to the system when `source` is unspecified.
std::error_code OpenFrom(asio::ip::tcp::socket& socket, const asio::ip::address_v4& source) {
  std::error_code error;
  socket.open(asio::ip::tcp::v4(), error);
  if (!error && !source.is_unspecified()) {
    socket.bind(asio::ip::tcp::endpoint(source, 0), error);
  }
  return error;
}

class TClient : public std::enable_shared_from_this<TClient> {
 public:
  TClient(asio::io_context& io, const TOptions& options, asio::ip::tcp::endpoint endpoint,
          TStats& stats, Clock::time_point deadline)
      : Io_(io),
        Options_(options),
        Endpoint_(endpoint),
        Stats_(stats),
        Deadline_(deadline),
        Socket_(io) {
    if (!options.Source.empty()) {
      Source_ = asio::ip::make_address_v4(options.Source);
    }
    Payload_ = Options_.Request;
    Payload_.push_back('\0');
  }

  void Next() {
    if (Stats_.Started >= Options_.Requests || Clock::now() >= Deadline_) {
      return;
    }
    ++Stats_.Started;
    Begin_ = Clock::now();
    Reply_.clear();
    Socket_ = asio::ip::tcp::socket(Io_);
    auto self = shared_from_this();
    asio::ip::address_v4 source = Source_;
    if (Options_.SourceSpread > 1 && !source.is_unspecified()) {
      // Each connection from the next address: a client that changes address to jump the queue.
      source =
          asio::ip::address_v4(source.to_uint() + Stats_.NextSource++ % static_cast<std::uint32_t>(
                                                                            Options_.SourceSpread));
    }
    if (OpenFrom(Socket_, source)) {
      return Fail();
    }
    Socket_.async_connect(Endpoint_, [this, self](std::error_code error) {
      if (error) {
        return Fail();
      }
      asio::async_write(Socket_, asio::buffer(Payload_),
                        [this, self](std::error_code e, std::size_t) {
                          if (e) {
                            return Fail();
                          }
                          Read();
                        });
    });
  }

 private:
  void Read() {
    auto self = shared_from_this();
    Socket_.async_read_some(
        asio::buffer(Chunk_), [this, self](std::error_code error, std::size_t n) {
          Reply_.append(Chunk_, n);
          const bool terminated = Reply_.find('\0') != std::string::npos;
          if (!error && !terminated) {
            return Read();
          }
          if (Reply_.empty() && error != asio::error::eof) {
            return Fail();
          }
          // A reply, or a close without one (the program answers some requests with nothing).
          Stats_.LatenciesMs.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - Begin_).count());
          Count(terminated);
          Close();
          Next();
        });
  }
  void Count(bool terminated) {
    if (terminated) {
      ++Stats_.Replied;
    }
    if (!Options_.Expect.empty() && Reply_.find(Options_.Expect) == std::string::npos) {
      ++Stats_.Unexpected;
    }
  }
  void Fail() {
    ++Stats_.Errors;
    Close();
    Next();
  }
  void Close() {
    std::error_code ignored;
    Socket_.close(ignored);
  }

  asio::io_context& Io_;
  const TOptions& Options_;
  asio::ip::tcp::endpoint Endpoint_;
  asio::ip::address_v4 Source_;
  TStats& Stats_;
  Clock::time_point Deadline_;
  asio::ip::tcp::socket Socket_;
  std::string Payload_;
  std::string Reply_;
  Clock::time_point Begin_;
  char Chunk_[512];
};

// The accept queue of the IPv4 listener on `port`, from the kernel's socket diagnostics. A
// listener's queue holds backlog + 1 connections; a connect beyond that has its SYN dropped and
// waits a full second for the retry, so the idle connections are opened only while there is room.
class TAcceptQueueProbe {
 public:
  explicit TAcceptQueueProbe(unsigned short port)
      : Port_(port), Fd_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~TAcceptQueueProbe() {
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }
  TAcceptQueueProbe(const TAcceptQueueProbe&) = delete;
  TAcceptQueueProbe& operator=(const TAcceptQueueProbe&) = delete;

  // Connections waiting to be accepted; nullopt when the kernel does not say.
  std::optional<unsigned> Waiting() {
    if (Fd_ < 0 || !Ask()) {
      return std::nullopt;
    }
    return Answer();
  }

 private:
  bool Ask() {
    struct {
      nlmsghdr Header;
      inet_diag_req_v2 Request;
    } message{};
    message.Header.nlmsg_len = sizeof message;
    message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.Request.sdiag_family = AF_INET;
    message.Request.sdiag_protocol = IPPROTO_TCP;
    message.Request.idiag_states = 1u << TCP_LISTEN;
    message.Request.id.idiag_sport = htons(Port_);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(Fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(sizeof message);
  }

  std::optional<unsigned> Answer() {
    std::optional<unsigned> waiting;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      const ssize_t got = recv(Fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return std::nullopt;
      }
      int left = static_cast<int>(got);
      for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
           header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_DONE) {
          return waiting;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
          return std::nullopt;
        }
        const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (diag->id.idiag_sport == htons(Port_)) {
          waiting = std::max(waiting.value_or(0), diag->idiag_rqueue);
        }
      }
    }
  }

  unsigned short Port_;
  int Fd_;
};

// Waits until fewer than `limit` connections wait to be accepted. False when the server has not
// taken one for a while, and the caller stops pacing: the connects then just run into the queue.
bool WaitForRoom(TAcceptQueueProbe& probe, unsigned limit) {
  constexpr auto GiveUp = std::chrono::seconds(5);
  const auto since = Clock::now();
  for (auto waiting = probe.Waiting(); waiting && *waiting >= limit; waiting = probe.Waiting()) {
    if (Clock::now() - since > GiveUp) {
      std::fprintf(stderr, "the server accepts nothing; idle connections no longer paced\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Opens `count` connections that send nothing of their own, at the pace the listener accepts
// them, from the options' idle source addresses in turn.
std::vector<asio::ip::tcp::socket> OpenIdle(asio::io_context& io, asio::ip::tcp::endpoint endpoint,
                                            int count, const TOptions& options) {
  constexpr unsigned MaxWaiting = 4;
  const std::uint32_t firstSource =
      options.IdleSource.empty() ? 0 : asio::ip::make_address_v4(options.IdleSource).to_uint();
  TAcceptQueueProbe probe(endpoint.port());
  bool paced = true;
  std::vector<asio::ip::tcp::socket> idle;
  idle.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    paced = paced && WaitForRoom(probe, MaxWaiting);
    asio::ip::tcp::socket socket(io);
    const auto source = firstSource == 0
                            ? asio::ip::address_v4()
                            : asio::ip::address_v4(
                                  firstSource + static_cast<std::uint32_t>(i % options.IdleSpread));
    std::error_code error = OpenFrom(socket, source);
    if (!error) {
      socket.connect(endpoint, error);
    }
    if (error) {
      std::fprintf(stderr, "idle connection %d failed: %s\n", i, error.message().c_str());
      break;
    }
    if (options.IdleFill > 0) {
      // A request that never ends: the server holds its bytes for as long as it keeps it.
      const std::string fill(static_cast<std::size_t>(options.IdleFill), 'x');
      (void)send(socket.native_handle(), fill.data(), fill.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    idle.push_back(std::move(socket));
  }
  return idle;
}

// Sends one byte ('x', never the terminator) on each connection every `seconds`, spread evenly
// over that time, until `stop`; a connection the server has closed is left alone from then on.
// Returns the bytes sent.
long Trickle(std::vector<asio::ip::tcp::socket>& connections, double seconds,
             const std::atomic<bool>& stop) {
  constexpr auto Tick = std::chrono::milliseconds(10);
  std::vector<bool> closed(connections.size(), false);
  const double perTick = static_cast<double>(connections.size()) *
                         std::chrono::duration<double>(Tick).count() / seconds;
  double due = 0;
  std::size_t next = 0;
  long sent = 0;
  while (!stop && !connections.empty()) {
    const auto tickEnd = Clock::now() + Tick;
    for (due += perTick; due >= 1; due -= 1) {
      if (!closed[next]) {
        const char byte = 'x';
        const ssize_t written =
            send(connections[next].native_handle(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written == 1) {
          ++sent;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
          closed[next] = true;
        }
      }
      next = (next + 1) % connections.size();
    }
    std::this_thread::sleep_until(tickEnd);
  }
  return sent;
}

// Connects and closes at once, each connection from the next of the options' flood addresses,
// until `stop`; returns the connections made.
long Flood(asio::ip::tcp::endpoint endpoint, const TOptions& options, int thread,
           const std::atomic<bool>& stop) {
  const std::uint32_t first = asio::ip::make_address_v4(options.FloodSource).to_uint();
  long made = 0;
  asio::io_context io;
  for (std::uint32_t i = static_cast<std::uint32_t>(thread); !stop; ++i) {
    asio::ip::tcp::socket socket(io);
    const asio::ip::address_v4 source(first + i % static_cast<std::uint32_t>(options.FloodSpread));
    std::error_code error = OpenFrom(socket, source);
    if (!error) {
      socket.connect(endpoint, error);
    }
    made += error ? 0 : 1;
    std::error_code ignored;
    socket.close(ignored);
  }
  return made;
}

// Connections the server still holds: nothing to read yet, where a closed one reads its end.
std::size_t StillOpen(std::vector<asio::ip::tcp::socket>& connections) {
  std::size_t open = 0;
  for (auto& connection : connections) {
    char byte = 0;
    const ssize_t got = recv(connection.native_handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ++open;
    }
  }
  return open;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

long ResidentKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

void Usage() {
  std::puts(
      "usage: doorlock-loadgen [--port P] [--clients N] [--requests M] [--seconds S]\n"
      "                        [--idle K] [--request TEXT | --request-file FILE]\n"
      "                        [--expect TEXT] [--pid PID] [--source A]\n"
      "                        [--idle-source A] [--idle-spread N] [--trickle S]\n"
      "                        [--idle-fill B] [--source-spread N] [--flood T]\n"
      "                        [--flood-source A] [--flood-spread N]\n"
      "Loopback only (127.0.0.1). Opens K silent connections first (paced to the listener's\n"
      "accept queue) and keeps them to the end, then runs N clients with one request per\n"
      "connection until M requests or S seconds. Prints one line: requests/s, p50/p99/max\n"
      "latency, replies ended by 0x00 and, with --expect, replies without TEXT; with --pid, the\n"
      "resident memory of that process before and after the idle connections and at the end.\n"
      "--source: the clients connect from that local address. --idle-source, --idle-spread:\n"
      "the idle connections come from N consecutive addresses from A in turn (127.0.1.1 and\n"
      "on). --trickle S: each idle connection sends one byte (never 0x00) every S seconds while\n"
      "the clients run; idle_open then says how many the server still held at the end.\n"
      "--idle-fill B: each idle connection first sends B bytes (never 0x00).\n"
      "--source-spread N: each client connection comes from the next of N addresses from\n"
      "--source. --flood T: T threads connect and close at once while the clients run, from\n"
      "--flood-spread addresses (default 40) from --flood-source (default 127.0.2.1).\n"
      "Exits 1 when a connection failed or a reply lacked TEXT.");
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Fills `options`; false (after the usage text) on --help or an unknown argument.
bool ParseArguments(int argc, char** argv, TOptions& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const char* value = hasValue ? argv[i + 1] : "";
    if (arg == "--help") {
      help = true;
      return false;
    }
    if (!hasValue) {
      return false;
    }
    ++i;
    if (arg == "--port")
      options.Port = static_cast<unsigned short>(std::atoi(value));
    else if (arg == "--clients")
      options.Clients = std::atoi(value);
    else if (arg == "--requests")
      options.Requests = std::atol(value);
    else if (arg == "--seconds")
      options.Seconds = std::atof(value);
    else if (arg == "--idle")
      options.Idle = std::atoi(value);
    else if (arg == "--request")
      options.Request = value;
    else if (arg == "--request-file")
      options.Request = ReadFile(value);
    else if (arg == "--expect")
      options.Expect = value;
    else if (arg == "--pid")
      options.Pid = std::atoi(value);
    else if (arg == "--source")
      options.Source = value;
    else if (arg == "--idle-source")
      options.IdleSource = value;
    else if (arg == "--idle-spread")
      options.IdleSpread = std::max(1, std::atoi(value));
    else if (arg == "--trickle")
      options.TrickleSeconds = std::atof(value);
    else if (arg == "--idle-fill")
      options.IdleFill = std::atoi(value);
    else if (arg == "--source-spread")
      options.SourceSpread = std::max(1, std::atoi(value));
    else if (arg == "--flood")
      options.Flood = std::atoi(value);
    else if (arg == "--flood-source")
      options.FloodSource = value;
    else if (arg == "--flood-spread")
      options.FloodSpread = std::max(1, std::atoi(value));
    else
      return false;
  }
  return true;
}

// The idle connections and the clients together may need more descriptors than the default.
void RaiseOpenFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

TStats RunClients(asio::io_context& io, const TOptions& options, asio::ip::tcp::endpoint endpoint,
                  double& elapsed) {
  TStats stats;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.Seconds));
  std::vector<std::shared_ptr<TClient>> clients;
  for (int i = 0; i < options.Clients; ++i) {
    clients.push_back(std::make_shared<TClient>(io, options, endpoint, stats, deadline));
    clients.back()->Next();
  }
  io.run();
  elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return stats;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  bool help = false;
  if (!ParseArguments(argc, argv, options, help)) {
    Usage();
    return help ? 0 : 2;
  }
  RaiseOpenFileLimit();

  asio::io_context io;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.Port);

  const long rssBefore = options.Pid ? ResidentKb(options.Pid) : -1;
  const auto idleStart = Clock::now();
  std::vector<asio::ip::tcp::socket> idle = OpenIdle(io, endpoint, options.Idle, options);
  const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const long rssIdle = options.Pid ? ResidentKb(options.Pid) : -1;

  std::atomic<bool> clientsDone{false};
  long trickled = 0;
  std::thread trickler;
  if (options.TrickleSeconds > 0) {
    trickler = std::thread([&] { trickled = Trickle(idle, options.TrickleSeconds, clientsDone); });
  }
  std::vector<std::thread> flooders;
  std::vector<long> flooded(static_cast<std::size_t>(std::max(options.Flood, 0)), 0);
  for (int i = 0; i < options.Flood; ++i) {
    flooders.emplace_back([&, i] {
      flooded[static_cast<std::size_t>(i)] = Flood(endpoint, options, i, clientsDone);
    });
  }
  double elapsed = 0;
  const TStats stats = RunClients(io, options, endpoint, elapsed);
  const long rssEnd = options.Pid ? ResidentKb(options.Pid) : -1;
  clientsDone = true;
  for (std::thread& flooder : flooders) {
    flooder.join();
  }
  if (trickler.joinable()) {
    trickler.join();
  }
  const std::size_t idleOpen = StillOpen(idle);

  std::printf(
      "clients=%d idle=%zu idle_seconds=%.3f requests=%zu replied=%ld unexpected=%ld errors=%ld "
      "seconds=%.3f rps=%.1f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f",
      options.Clients, idle.size(), idleSeconds, stats.LatenciesMs.size(), stats.Replied,
      stats.Unexpected, stats.Errors, elapsed,
      static_cast<double>(stats.LatenciesMs.size()) / elapsed, Percentile(stats.LatenciesMs, 0.50),
      Percentile(stats.LatenciesMs, 0.99), Percentile(stats.LatenciesMs, 1.0));
  if (options.Pid) {
    std::printf(" rss_before_kb=%ld rss_idle_kb=%ld rss_end_kb=%ld", rssBefore, rssIdle, rssEnd);
  }
  if (options.Idle > 0) {
    std::printf(" idle_open=%zu trickled_bytes=%ld", idleOpen, trickled);
  }
  if (options.Flood > 0) {
    long floodConnects = 0;
    for (const long made : flooded) {
      floodConnects += made;
    }
    std::printf(" flood_connects=%ld", floodConnects);
  }
  std::printf("\n");
  const bool complete = static_cast<int>(idle.size()) == options.Idle;
  return stats.Errors == 0 && stats.Unexpected == 0 && complete ? 0 : 1;
}
