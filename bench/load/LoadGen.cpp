// A bounded load generator for the door-lock framing, loopback only: N concurrent clients, one
// request per connection, until a request count or a time limit is reached. Optionally holds K
// silent connections open for the whole run. Reports requests per second and latency percentiles.
#include <sys/resource.h>
#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
  std::string Host = "127.0.0.1";
  unsigned short Port = 8886;
  int Clients = 32;
  long Requests = 20000;
  double Seconds = 20.0;
  int Idle = 0;
  std::string Request = "<R type=\"Unknown\"/>";
};

struct TStats {
  std::vector<double> LatenciesMs;
  long Errors = 0;
  long Started = 0;
};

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
          if (!error && Reply_.find('\0') == std::string::npos) {
            return Read();
          }
          if (Reply_.empty() && error != asio::error::eof) {
            return Fail();
          }
          // A reply, or a close without one (the program answers some requests with nothing).
          Stats_.LatenciesMs.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - Begin_).count());
          Close();
          Next();
        });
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
  TStats& Stats_;
  Clock::time_point Deadline_;
  asio::ip::tcp::socket Socket_;
  std::string Payload_;
  std::string Reply_;
  Clock::time_point Begin_;
  char Chunk_[512];
};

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
      "                        [--idle K] [--request TEXT | --request-file FILE] [--pid PID]\n"
      "Loopback only (127.0.0.1). Prints requests/s and p50/p99 latency; with --pid, the\n"
      "resident memory of that process before and after the idle connections are opened.");
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  int pid = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--port")
      options.Port = static_cast<unsigned short>(std::atoi(value)), ++i;
    else if (arg == "--clients")
      options.Clients = std::atoi(value), ++i;
    else if (arg == "--requests")
      options.Requests = std::atol(value), ++i;
    else if (arg == "--seconds")
      options.Seconds = std::atof(value), ++i;
    else if (arg == "--idle")
      options.Idle = std::atoi(value), ++i;
    else if (arg == "--request")
      options.Request = value, ++i;
    else if (arg == "--pid")
      pid = std::atoi(value), ++i;
    else if (arg == "--request-file") {
      std::ifstream in(value, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      options.Request = bytes.str();
      ++i;
    } else {
      Usage();
      return arg == "--help" ? 0 : 2;
    }
  }
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  asio::io_context io;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.Port);

  const long rssBefore = pid ? ResidentKb(pid) : -1;
  std::vector<asio::ip::tcp::socket> idle;
  idle.reserve(static_cast<std::size_t>(options.Idle));
  for (int i = 0; i < options.Idle; ++i) {
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect(endpoint, error);
    if (error) {
      std::fprintf(stderr, "idle connection %d failed: %s\n", i, error.message().c_str());
      break;
    }
    idle.push_back(std::move(socket));
  }
  const long rssIdle = pid ? ResidentKb(pid) : -1;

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
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf(
      "clients=%d idle=%zu requests=%zu errors=%ld seconds=%.3f rps=%.1f p50_ms=%.3f "
      "p99_ms=%.3f",
      options.Clients, idle.size(), stats.LatenciesMs.size(), stats.Errors, elapsed,
      static_cast<double>(stats.LatenciesMs.size()) / elapsed, Percentile(stats.LatenciesMs, 0.50),
      Percentile(stats.LatenciesMs, 0.99));
  if (pid) {
    std::printf(" rss_before_kb=%ld rss_idle_kb=%ld", rssBefore, rssIdle);
  }
  std::printf("\n");
  return stats.Errors == 0 ? 0 : 1;
}
