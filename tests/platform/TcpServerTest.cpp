#include "platform/TcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Hang guard for every client read; far beyond anything a passing test needs.
constexpr int ClientTimeoutSeconds = 20;

enum class TEnding { Eof, Reset, TimedOut };

// What a client saw until the server ended the connection.
struct TReceived {
  std::string Bytes;
  TEnding Ending;
};

in_addr_t Ipv4(const char* text) {
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

// A plain blocking client on 127.0.0.1, as a front-desk program would connect. Another loopback
// address may stand for another host, as the server's address or as the client's own.
class TTestClient {
 public:
  explicit TTestClient(std::uint16_t port, const char* source = nullptr,
                       const char* host = "127.0.0.1")
      : TTestClient() {
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = Ipv4(source);
      if (bind(Socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        close(Socket_);
        throw std::system_error(error, std::generic_category(), "bind");
      }
    }
    Connect(port, host);
  }
  // A socket that connects later, for when no descriptor may be opened at that moment.
  TTestClient() : Socket_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (Socket_ < 0) {
      throw std::system_error(errno, std::generic_category(), "socket");
    }
    timeval timeout{ClientTimeoutSeconds, 0};
    setsockopt(Socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(Socket_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  void Connect(std::uint16_t port, const char* host = "127.0.0.1") {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = Ipv4(host);
    if (connect(Socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      close(Socket_);
      throw std::system_error(error, std::generic_category(), "connect");
    }
  }
  ~TTestClient() {
    if (Socket_ >= 0) {
      close(Socket_);
    }
  }
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = send(Socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        throw std::system_error(errno, std::generic_category(), "send");
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void ShutdownSend() { shutdown(Socket_, SHUT_WR); }
  // Closes the socket; with `reset`, the connection is aborted with a reset instead of a FIN.
  void Close(bool reset = false) {
    if (reset) {
      const linger abort{1, 0};
      setsockopt(Socket_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(Socket_);
    Socket_ = -1;
  }

  TReceived ReadUntilClosed() {
    TReceived received{{}, TEnding::Eof};
    char buffer[4096];
    for (;;) {
      const ssize_t count = recv(Socket_, buffer, sizeof buffer, 0);
      if (count > 0) {
        received.Bytes.append(buffer, static_cast<std::size_t>(count));
        continue;
      }
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0) {
        received.Ending = errno == ECONNRESET ? TEnding::Reset : TEnding::TimedOut;
      }
      return received;
    }
  }

 private:
  int Socket_;
};

// Requests as the handler saw them, in the order it saw them.
class TRecorder {
 public:
  void Add(std::string request) {
    std::lock_guard lock(Mutex_);
    Requests_.push_back(std::move(request));
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(Mutex_);
    return Requests_;
  }

 private:
  mutable std::mutex Mutex_;
  std::vector<std::string> Requests_;
};

std::string ReplyFor(const std::string& request) {
  return "<reply>" + request.substr(0, 16) + "</reply>" + std::string(1, '\0');
}

// Waits for `condition`, an event the test cannot be told of directly; the limit only guards
// against a hang.
template <class TCondition>
bool Eventually(TCondition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A server on an ephemeral port that records each request and answers with ReplyFor.
class TcpServerTest : public ::testing::Test {
 protected:
  TcpServerTest()
      : Server_(std::make_unique<TTcpServer>([this](TPeer& peer, std::string request) {
          Recorder_.Add(request);
          peer.Write(ReplyFor(request));
        })) {
    Server_->SetPort(0);
    Server_->Start();
  }

  std::uint16_t Port() const { return Server_->LocalPort(); }

  TReceived Exchange(const std::string& bytes) {
    TTestClient client(Port());
    client.Send(bytes);
    return client.ReadUntilClosed();
  }

  TRecorder Recorder_;
  std::unique_ptr<TTcpServer> Server_;
};

TEST_F(TcpServerTest, RequestReachesHandlerAndReplyArrivesThenTheServerCloses) {
  EXPECT_TRUE(Server_->Active());
  EXPECT_NE(Port(), 0);

  // The client keeps its side open: the server still ends the connection after the reply.
  const TReceived received = Exchange(std::string("<Req type=\"ReadCard\"/>\0", 24));

  EXPECT_EQ(received.Bytes, ReplyFor("<Req type=\"ReadCard\"/>"));
  EXPECT_EQ(received.Ending, TEnding::Eof);
  EXPECT_EQ(Recorder_.Requests(), std::vector<std::string>{"<Req type=\"ReadCard\"/>"});
}

TEST_F(TcpServerTest, RequestLengthLimit) {
  const std::string limit(TTcpServer::MaxRequestBytes, 'a');
  const std::string nul(1, '\0');
  struct TCase {
    const char* Name;
    std::string Sent;
    bool Handled;
    std::string Request;
  };
  const TCase cases[] = {
      {"terminator alone", nul, true, ""},
      {"exactly the limit", limit + nul, true, limit},
      {"one over the limit, no terminator", limit + "a", false, ""},
      {"one over the limit, then terminator", limit + "a" + nul, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t before = Recorder_.Requests().size();

    const TReceived received = Exchange(c.Sent);

    EXPECT_EQ(received.Ending, TEnding::Eof);
    const auto requests = Recorder_.Requests();
    if (c.Handled) {
      EXPECT_EQ(received.Bytes, ReplyFor(c.Request));
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back(), c.Request);
    } else {
      EXPECT_EQ(received.Bytes, "");
      EXPECT_EQ(requests.size(), before);
    }
  }
}

TEST(TcpServer, BytesAfterTheTerminatorAreIgnoredAndDoNotDestroyTheReply) {
  // A reply too big to have left the server when the handler returns: closing with the trailing
  // bytes unread would reset the connection and throw away what is still queued.
  const std::string reply(4 * 1024 * 1024, 'r');
  TRecorder recorder;
  TTcpServer server([&](TPeer& peer, std::string request) {
    recorder.Add(request);
    peer.Write(reply);
  });
  server.Start();
  TTestClient client(server.LocalPort());

  client.Send(std::string("first\0second\0", 13) + std::string(64 * 1024, 'x'));
  const TReceived received = client.ReadUntilClosed();

  EXPECT_EQ(received.Bytes.size(), reply.size());
  EXPECT_TRUE(received.Bytes == reply);
  EXPECT_EQ(received.Ending, TEnding::Eof);
  EXPECT_EQ(recorder.Requests(), std::vector<std::string>{"first"});
}

TEST_F(TcpServerTest, ClientThatClosesBeforeTheTerminatorIsNotHandled) {
  TTestClient client(Port());
  client.Send("<Req type=\"ReadCard\"/>");
  client.ShutdownSend();

  const TReceived received = client.ReadUntilClosed();

  EXPECT_EQ(received.Bytes, "");
  EXPECT_EQ(received.Ending, TEnding::Eof);
  EXPECT_TRUE(Recorder_.Requests().empty());
}

TEST_F(TcpServerTest, SilentClientDoesNotHoldUpOthers) {
  TTestClient silent(Port());
  TTestClient halfway(Port());
  halfway.Send("no terminator yet");

  EXPECT_EQ(Exchange(std::string("ok\0", 3)).Bytes, ReplyFor("ok"));
  EXPECT_EQ(Recorder_.Requests(), std::vector<std::string>{"ok"});
}

TEST_F(TcpServerTest, StopClosesSilentClientsPromptly) {
  std::vector<std::unique_ptr<TTestClient>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<TTestClient>(Port()));
  }
  // Connections are accepted in order, so once this one is served the silent ones are open.
  ASSERT_EQ(Exchange(std::string("ok\0", 3)).Bytes, ReplyFor("ok"));

  EXPECT_TRUE(Server_->Stop(5000ms));

  EXPECT_FALSE(Server_->Active());
  for (const auto& client : silent) {
    const TReceived received = client->ReadUntilClosed();
    EXPECT_EQ(received.Bytes, "");
    EXPECT_EQ(received.Ending, TEnding::Eof);
  }
  EXPECT_TRUE(Server_->Stop(0ms));  // a second stop is harmless
  EXPECT_THROW(TTestClient{Port()}, std::system_error);
}

TEST(TcpServer, HandlerExceptionClosesWithoutReplyAndServingGoesOn) {
  TTcpServer server([](TPeer& peer, std::string request) {
    if (request == "boom") {
      throw std::runtime_error("handler failed");
    }
    peer.Write(ReplyFor(request));
  });
  server.Start();

  TTestClient failing(server.LocalPort());
  failing.Send(std::string("boom\0", 5));
  const TReceived failed = failing.ReadUntilClosed();
  TTestClient next(server.LocalPort());
  next.Send(std::string("next\0", 5));

  EXPECT_EQ(failed.Bytes, "");
  EXPECT_EQ(failed.Ending, TEnding::Eof);
  EXPECT_EQ(next.ReadUntilClosed().Bytes, ReplyFor("next"));
}

TEST(TcpServer, RequestsAreHandledOneAtATimeAndEveryClientIsAnswered) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> handled{0};
  TTcpServer server([&](TPeer& peer, std::string request) {
    if (inside.fetch_add(1) != 0) {
      overlapped = true;
    }
    // Long enough for other requests to queue up behind this one.
    std::this_thread::sleep_for(2ms);
    peer.Write(ReplyFor(request));
    inside.fetch_sub(1);
    handled.fetch_add(1);
  });
  server.Start();

  constexpr int ClientCount = 40;
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < ClientCount; ++i) {
    replies.push_back(std::async(std::launch::async, [&server, i] {
      TTestClient client(server.LocalPort());
      client.Send("client " + std::to_string(i) + std::string(1, '\0'));
      return client.ReadUntilClosed().Bytes;
    }));
  }

  for (int i = 0; i < ClientCount; ++i) {
    EXPECT_EQ(replies[i].get(), ReplyFor("client " + std::to_string(i)));
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(handled, ClientCount);
}

TEST(TcpServer, StopDeliversTheStartedRequestsReplyAndClosesTheOthersAtOnce) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TRecorder recorder;
  TTcpServer server([&](TPeer& peer, std::string request) {
    recorder.Add(request);
    if (request == "slow") {
      started.set_value();
      released.wait();
    }
    peer.Write(ReplyFor(request));
  });
  server.Start();
  const std::uint16_t port = server.LocalPort();
  TTestClient busy(port);
  busy.Send(std::string("slow\0", 5));
  ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
  TTestClient idle(port);
  TTestClient halfway(port);
  halfway.Send("no terminator yet");
  TTestClient queued(port);
  queued.Send(std::string("queued\0", 7));

  // Far beyond what the test needs, so that the handler is released well within it.
  auto stopped = std::async(std::launch::async, [&server] { return server.Stop(60s); });

  // Closed while the started request is still running: nothing waits for it.
  for (TTestClient* client : {&idle, &halfway, &queued}) {
    const TReceived received = client->ReadUntilClosed();
    EXPECT_EQ(received.Bytes, "");
    EXPECT_NE(received.Ending, TEnding::TimedOut);
  }
  EXPECT_THROW(TTestClient{port}, std::system_error);
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);

  release.set_value();
  EXPECT_TRUE(stopped.get());
  const TReceived answered = busy.ReadUntilClosed();
  EXPECT_EQ(answered.Bytes, ReplyFor("slow"));
  EXPECT_EQ(answered.Ending, TEnding::Eof);
  EXPECT_EQ(recorder.Requests(), std::vector<std::string>{"slow"});
}

TEST(TcpServer, StopGivesUpOnALongRequestButTheDestructorWaitsForItAndItsReply) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  auto server = std::make_unique<TTcpServer>([&](TPeer& peer, std::string) {
    if (calls.fetch_add(1) == 0) {
      started.set_value();
      released.wait();
    }
    peer.Write("late");
    finished = true;
  });
  server->Start();
  TTestClient busy(server->LocalPort());
  busy.Send(std::string("slow\0", 5));
  ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
  TTestClient queued(server->LocalPort());
  queued.Send(std::string("queued\0", 7));
  ASSERT_TRUE(Eventually([&] { return server->WaitingRequests() == 1; }));

  EXPECT_FALSE(server->Stop(50ms));

  EXPECT_FALSE(server->Active());
  // The queued request is dropped without a reply.
  const TReceived dropped = queued.ReadUntilClosed();
  EXPECT_EQ(dropped.Bytes, "");
  EXPECT_NE(dropped.Ending, TEnding::TimedOut);

  auto destroyed = std::async(std::launch::async, [&server] { server.reset(); });
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(finished);
  release.set_value();
  ASSERT_EQ(destroyed.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(finished);
  EXPECT_EQ(calls, 1);
  // The request in hand kept its connection through the stop and answered when it ended.
  const TReceived late = busy.ReadUntilClosed();
  EXPECT_EQ(late.Bytes, "late");
  EXPECT_EQ(late.Ending, TEnding::Eof);
}

TEST(TcpServer, PeerTellsWhetherTheClientHasLeftBeforeItsRequestRuns) {
  enum class TAfterRequest { Wait, SendMore, Close, Reset, ShutdownSend };
  struct TCase {
    const char* Name;
    TAfterRequest After;
    bool Left;
  };
  const TCase cases[] = {
      {"still waiting for the reply", TAfterRequest::Wait, false},
      {"sent more after its request", TAfterRequest::SendMore, false},
      {"closed its connection", TAfterRequest::Close, true},
      {"reset its connection", TAfterRequest::Reset, true},
      {"shut down its sending side", TAfterRequest::ShutdownSend, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::promise<void> arrived;
    std::promise<void> acted;
    std::shared_future<void> clientActed = acted.get_future().share();
    std::atomic<bool> left{false};
    TTcpServer server([&](TPeer& peer, std::string) {
      arrived.set_value();
      clientActed.wait();
      left = peer.HasLeft();
      // Hang guard only: the close may reach the server a moment after the client made it.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (c.Left && !left && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        left = peer.HasLeft();
      }
      peer.Write(ReplyFor("served"));
    });
    server.Start();
    TTestClient client(server.LocalPort());
    client.Send(std::string("request\0", 8));
    ASSERT_EQ(arrived.get_future().wait_for(20s), std::future_status::ready);

    switch (c.After) {
      case TAfterRequest::Wait:
        break;
      case TAfterRequest::SendMore:
        client.Send("more");
        break;
      case TAfterRequest::Close:
        client.Close();
        break;
      case TAfterRequest::Reset:
        client.Close(true);
        break;
      case TAfterRequest::ShutdownSend:
        client.ShutdownSend();
        break;
    }
    acted.set_value();

    EXPECT_TRUE(server.Stop(20s));
    EXPECT_EQ(left, c.Left);
  }
}

// Waited is decided by events: only the shared device's work for another request between a
// request's arrival and its turn makes it one that waited, however long its turn took.
TEST(TcpServer, ARequestWaitedOnlyWhenTheDeviceWorkedForAnotherBetweenItsArrivalAndItsTurn) {
  struct TCase {
    const char* Name;
    bool WorkBeforeItArrived;
    bool WorkAfterItArrived;
    bool Waited;
  };
  const TCase cases[] = {
      {"no device work while it was queued", false, false, false},
      {"device work ended before it arrived", true, false, false},
      {"device work ended after it arrived", false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<std::uint64_t> work{0};
    std::promise<void> inHand;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<bool> probeWaited;
    TTcpServer server([&](TPeer& peer, std::string request) {
      if (request == "hold") {
        work += c.WorkBeforeItArrived ? 1 : 0;
        inHand.set_value();
        released.wait();
        work += c.WorkAfterItArrived ? 1 : 0;
      } else {
        probeWaited.set_value(peer.Waited());
      }
      peer.Write(ReplyFor(request));
    });
    server.SetWorkCount([&] { return work.load(); });
    server.Start();
    TTestClient hold(server.LocalPort());
    hold.Send(std::string("hold\0", 5));
    ASSERT_EQ(inHand.get_future().wait_for(20s), std::future_status::ready);
    TTestClient probe(server.LocalPort());
    probe.Send(std::string("probe\0", 6));
    ASSERT_TRUE(Eventually([&] { return server.WaitingRequests() == 1; }));
    release.set_value();

    EXPECT_EQ(probe.ReadUntilClosed().Bytes, ReplyFor("probe"));
    auto waited = probeWaited.get_future();
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waited.get(), c.Waited);
  }
}

// The server's end of a connection whose client end is `client`, found among the process's own
// descriptors; -1 when there is none.
int ServerEndOf(int client) {
  sockaddr_in clientName{};
  socklen_t length = sizeof clientName;
  getsockname(client, reinterpret_cast<sockaddr*>(&clientName), &length);
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    length = sizeof peer;
    if (fd != client && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_port == clientName.sin_port &&
        peer.sin_addr.s_addr == clientName.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

// A client that vanishes without a word is probed and its connection ended within about two
// minutes, so it stops counting against its address.
TEST(TcpServer, AcceptedConnectionsProbeAVanishedClientWithinTwoMinutes) {
  TTcpServer server([](TPeer&, std::string) {});
  server.Start();
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.LocalPort());
  address.sin_addr.s_addr = Ipv4("127.0.0.1");
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  int accepted = -1;
  const auto option = [&accepted](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(accepted, level, name, &value, &length);
    return value;
  };
  // The server's end exists from the accept on; its options are set as it is admitted.
  ASSERT_TRUE(Eventually([&] {
    return (accepted = ServerEndOf(client)) >= 0 && option(SOL_SOCKET, SO_KEEPALIVE) == 1;
  }));
  const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
  const int count = option(IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_GT(count, 0);
  EXPECT_LE(idle + interval * count, 150);
  close(client);
}

// Takes every free descriptor of the process until destroyed.
class TDescriptorExhaustion {
 public:
  TDescriptorExhaustion() {
    getrlimit(RLIMIT_NOFILE, &Saved_);
    // A low soft limit keeps the number of descriptors to open small.
    rlimit low = Saved_;
    low.rlim_cur = std::min<rlim_t>(Saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
      Taken_.push_back(fd);
    }
  }
  ~TDescriptorExhaustion() {
    for (const int fd : Taken_) {
      close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &Saved_);
  }
  TDescriptorExhaustion(const TDescriptorExhaustion&) = delete;
  TDescriptorExhaustion& operator=(const TDescriptorExhaustion&) = delete;

 private:
  rlimit Saved_{};
  std::vector<int> Taken_;
};

TEST(TcpServer, FailedAcceptIsRetriedOnceDescriptorsAreFree) {
  TRecorder recorder;
  TTcpServer server([&](TPeer& peer, std::string request) {
    recorder.Add(request);
    peer.Write(ReplyFor(request));
  });
  server.Start();
  // One request first, while descriptors are free: the sanitizers' runtime opens a pipe the first
  // time it checks an object's type, and would fail on the server's first steps otherwise.
  {
    TTestClient first(server.LocalPort());
    first.Send(std::string("first\0", 6));
    ASSERT_EQ(first.ReadUntilClosed().Bytes, ReplyFor("first"));
  }
  TTestClient client;
  {
    TDescriptorExhaustion exhaustion;
    // The kernel completes the connection; the server cannot accept it yet.
    client.Connect(server.LocalPort());
    client.Send(std::string("waited\0", 7));
    // Gives the server time to fail a few accepts; the outcome below is the same if it has not.
    std::this_thread::sleep_for(200ms);
  }

  EXPECT_EQ(client.ReadUntilClosed().Bytes, ReplyFor("waited"));
  EXPECT_EQ(recorder.Requests(), (std::vector<std::string>{"first", "waited"}));
}

// A refusal as the server reported it.
struct TRefused {
  std::uint32_t Address;
  TRefusal Reason;
  bool operator==(const TRefused&) const = default;
};

std::uint32_t Loopback(const char* text) {
  return ntohl(Ipv4(text));
}

// A server with an allow-list and limits; it records the requests it serves and the refusals it
// reports, and answers with ReplyFor.
class TGuardedServer {
 public:
  TGuardedServer(const std::string& allowed, TPeerLimits limits)
      : Server_([this](TPeer& peer, std::string request) {
          Requests.Add(request);
          peer.Write(ReplyFor(request));
        }) {
    Server_.SetAllowedClients(TAddressList::Parse(allowed));
    Server_.SetPeerLimits(limits);
    Server_.SetRefusalHandler([this](std::uint32_t address, TRefusal reason) {
      std::lock_guard lock(Mutex_);
      Refused_.push_back({address, reason});
      // What the program does with a refusal never stops the server.
      throw std::runtime_error("refusal handler failed");
    });
    Server_.Start();
  }

  std::uint16_t Port() const { return Server_.LocalPort(); }

  // One request from `source`, read until the server closes.
  TReceived Exchange(const std::string& bytes, const char* source) {
    TTestClient client(Port(), source);
    client.Send(bytes);
    return client.ReadUntilClosed();
  }

  std::vector<TRefused> Refused() const {
    std::lock_guard lock(Mutex_);
    return Refused_;
  }

  TRecorder Requests;

 private:
  mutable std::mutex Mutex_;
  std::vector<TRefused> Refused_;
  TTcpServer Server_;
};

const std::string Request("request\0", 8);

// Closed without a byte sent, as a refused client sees it (an end of file, or a reset when the
// request was already on its way).
void ExpectRefused(const TReceived& received) {
  EXPECT_EQ(received.Bytes, "");
  EXPECT_NE(received.Ending, TEnding::TimedOut);
}

TEST(TcpServerPeers, AddressesOffTheAllowListAreClosedUnreadAndReported) {
  TGuardedServer server("127.0.0.2, 10.0.0.0/8", {});

  ExpectRefused(server.Exchange(Request, "127.0.0.1"));
  ExpectRefused(server.Exchange(Request, "127.0.0.3"));
  EXPECT_EQ(server.Exchange(Request, "127.0.0.2").Bytes, ReplyFor("request"));

  EXPECT_EQ(server.Requests.Requests(), std::vector<std::string>{"request"});
  EXPECT_EQ(server.Refused(),
            (std::vector<TRefused>{{Loopback("127.0.0.1"), TRefusal::NotAllowed},
                                   {Loopback("127.0.0.3"), TRefusal::NotAllowed}}));
}

TEST(TcpServerPeers, AnAddressOverItsConnectionsIsRefusedUntilOneCloses) {
  TGuardedServer server("", TPeerLimits{.ConnectionsPerAddress = 2});
  // Accepted in the order they connect, so both are counted before the next one arrives.
  TTestClient idle(server.Port(), "127.0.0.1");
  TTestClient halfway(server.Port(), "127.0.0.1");
  halfway.Send("no terminator yet");

  ExpectRefused(server.Exchange(Request, "127.0.0.1"));
  // Another address has a share of its own.
  EXPECT_EQ(server.Exchange(Request, "127.0.0.2").Bytes, ReplyFor("request"));
  // Once the server has closed its side, the connection no longer counts.
  idle.ShutdownSend();
  ASSERT_EQ(idle.ReadUntilClosed().Ending, TEnding::Eof);
  EXPECT_EQ(server.Exchange(Request, "127.0.0.1").Bytes, ReplyFor("request"));

  EXPECT_EQ(server.Refused(),
            (std::vector<TRefused>{{Loopback("127.0.0.1"), TRefusal::TooManyConnections}}));
}

// A client that sends a burst faster than its address's rate loses none of it: each connection
// over the rate waits for its turn at the rate and is served then.
TEST(TcpServerPeers, ABurstOverTheRateWaitsItsTurnInsteadOfBeingRefused) {
  TGuardedServer server("", TPeerLimits{.RequestsPerAddressPerSecond = 4});
  std::vector<std::unique_ptr<TTestClient>> burst;
  for (int i = 0; i < 8; ++i) {
    burst.push_back(std::make_unique<TTestClient>(server.Port(), "127.0.0.1"));
    burst.back()->Send(std::string("burst\0", 6));
  }
  // Another address is not held up by it.
  EXPECT_EQ(server.Exchange(Request, "127.0.0.2").Bytes, ReplyFor("request"));
  for (auto& client : burst) {
    EXPECT_EQ(client->ReadUntilClosed().Bytes, ReplyFor("burst"));
  }
  EXPECT_EQ(server.Refused(), std::vector<TRefused>{});
}

// The bytes of requests not yet handled are a total that one address can fill; when it is full,
// the newest unfinished request of the address holding the most is closed, not the newcomer.
TEST(TcpServerPeers, AtThePendingTotalTheAddressHoldingTheMostGivesWay) {
  TGuardedServer server("", TPeerLimits{.PendingBytes = 1000});
  TTestClient older(server.Port(), "127.0.0.2");
  older.Send(std::string(400, 'a'));
  TTestClient newer(server.Port(), "127.0.0.2");
  newer.Send(std::string(400, 'b'));
  // Served after the attacker's bytes were sent, so they have been read by now.
  ASSERT_EQ(server.Exchange(std::string("sync\0", 5), "127.0.0.4").Bytes, ReplyFor("sync"));

  const std::string desk(300, 'd');
  EXPECT_EQ(server.Exchange(desk + '\0', "127.0.0.3").Bytes, ReplyFor(desk));
  ExpectRefused(newer.ReadUntilClosed());
  older.Send(std::string(1, '\0'));
  EXPECT_EQ(older.ReadUntilClosed().Bytes, ReplyFor(std::string(400, 'a')));
  // A newcomer of the address holding the most is the one closed.
  TTestClient holder(server.Port(), "127.0.0.2");
  holder.Send(std::string(900, 'h'));
  ASSERT_EQ(server.Exchange(std::string("sync\0", 5), "127.0.0.4").Bytes, ReplyFor("sync"));
  ExpectRefused(server.Exchange(std::string(200, 'x'), "127.0.0.2"));

  EXPECT_EQ(server.Refused(),
            (std::vector<TRefused>{{Loopback("127.0.0.2"), TRefusal::TooManyPendingBytes},
                                   {Loopback("127.0.0.2"), TRefusal::TooManyPendingBytes}}));
}

// Connections of all addresses are a total below the open-files limit; at it, the oldest
// connection of the address holding the most closes, whether it is silent or has sent a byte, so
// that a desk's connection is served.
TEST(TcpServerPeers, AtTheConnectionTotalTheOldestOfTheAddressHoldingTheMostCloses) {
  TGuardedServer server("", TPeerLimits{.TotalConnections = 4});
  std::vector<std::unique_ptr<TTestClient>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(std::make_unique<TTestClient>(server.Port(), "127.0.0.2"));
    if (i != 1) {
      holders.back()->Send("<");
    }
  }
  TTestClient deskIdle(server.Port(), "127.0.0.3");
  ASSERT_EQ(server.Exchange(Request, "127.0.0.3").Bytes, ReplyFor("request"));
  holders.push_back(std::make_unique<TTestClient>(server.Port(), "127.0.0.2"));
  ASSERT_EQ(server.Exchange(Request, "127.0.0.4").Bytes, ReplyFor("request"));

  EXPECT_EQ(holders[0]->ReadUntilClosed().Ending, TEnding::Eof);
  EXPECT_EQ(holders[1]->ReadUntilClosed().Ending, TEnding::Eof);
  EXPECT_EQ(server.Refused(),
            (std::vector<TRefused>{{Loopback("127.0.0.2"), TRefusal::TooManyConnectionsInTotal},
                                   {Loopback("127.0.0.2"), TRefusal::TooManyConnectionsInTotal}}));
}

// Requests waiting for the handler are taken round-robin across addresses in the order they
// started waiting: a desk behind many requests of another address waits for the request in hand
// and one more of that address; and an address may have only so many waiting.
TEST(TcpServerPeers, WaitingRequestsAreServedRoundRobinAndBoundedPerAddress) {
  std::promise<void> inHand;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TRecorder served;
  std::mutex refusedMutex;
  std::vector<TRefused> refused;
  TTcpServer server([&](TPeer& peer, std::string request) {
    if (request == "hold") {
      inHand.set_value();
      released.wait();
    }
    served.Add(request);
    peer.Write(ReplyFor(request));
  });
  server.SetPeerLimits(TPeerLimits{.WaitingPerAddress = 3});
  server.SetRefusalHandler([&](std::uint32_t address, TRefusal reason) {
    std::lock_guard lock(refusedMutex);
    refused.push_back({address, reason});
  });
  server.Start();
  const auto refusedCount = [&] {
    std::lock_guard lock(refusedMutex);
    return refused.size();
  };
  TTestClient hold(server.LocalPort(), "127.0.0.2");
  hold.Send(std::string("hold\0", 5));
  ASSERT_EQ(inHand.get_future().wait_for(20s), std::future_status::ready);
  std::vector<std::unique_ptr<TTestClient>> queued;
  for (int i = 0; i < 4; ++i) {
    queued.push_back(std::make_unique<TTestClient>(server.LocalPort(), "127.0.0.2"));
    queued.back()->Send("queued" + std::to_string(i) + '\0');
  }
  ASSERT_TRUE(Eventually([&] { return server.WaitingRequests() == 3 && refusedCount() == 1; }));
  TTestClient desk(server.LocalPort(), "127.0.0.3");
  desk.Send(std::string("desk\0", 5));
  ASSERT_TRUE(Eventually([&] { return server.WaitingRequests() == 4; }));
  release.set_value();

  EXPECT_EQ(desk.ReadUntilClosed().Bytes, ReplyFor("desk"));
  int repliedQueued = 0;
  for (auto& client : queued) {
    repliedQueued += client->ReadUntilClosed().Bytes.empty() ? 0 : 1;
  }
  EXPECT_EQ(repliedQueued, 3);
  server.Stop();
  const std::vector<std::string> order = served.Requests();
  ASSERT_EQ(order.size(), 5u);
  // Its address started waiting after the other one: one request of that address goes first.
  EXPECT_EQ(order[2], "desk") << ::testing::PrintToString(order);
  std::lock_guard lock(refusedMutex);
  EXPECT_EQ(refused, (std::vector<TRefused>{{Loopback("127.0.0.2"), TRefusal::TooManyWaiting}}));
}

TEST(TcpServerPeers, AListenAddressIsTheOnlyOneServedAndMayComeAfterTheStart) {
  TTcpServer server([](TPeer& peer, std::string request) { peer.Write(ReplyFor(request)); });
  server.SetListenAddress(Loopback("127.0.0.2"));
  server.Start();

  TTestClient there(server.LocalPort(), nullptr, "127.0.0.2");
  there.Send(Request);
  EXPECT_EQ(there.ReadUntilClosed().Bytes, ReplyFor("request"));
  EXPECT_THROW(TTestClient(server.LocalPort(), nullptr, "127.0.0.1"), std::system_error);

  // An address the machine does not hold yet (a DHCP lease after a boot) is bound in advance.
  TTcpServer elsewhere([](TPeer&, std::string) {});
  elsewhere.SetListenAddress(Loopback("192.0.2.1"));
  elsewhere.Start();
  EXPECT_TRUE(elsewhere.Active());
}

TEST(TcpServer, BindingAPortInUseThrowsAndLeavesNothingRunning) {
  TTcpServer first([](TPeer&, std::string) {});
  first.Start();
  TTcpServer second([](TPeer&, std::string) {});
  second.SetPort(first.LocalPort());

  try {
    second.Start();
    FAIL() << "a second listener on the same port was accepted";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::address_in_use);
  }

  EXPECT_FALSE(second.Active());
  EXPECT_TRUE(first.Active());
  EXPECT_TRUE(second.Stop(0ms));
}

}  // namespace
