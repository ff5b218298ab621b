/*
 * Runs one request and its reply as a chain of asynchronous steps, each started by the handler of
 * the one before: resolve, connect, write, read up to the zero byte. Run drives the handlers on
 * the calling thread until the chain ends or the time is up. Success and failure alike end in
 * Finish, which records the outcome and closes the socket. Network errors come back as text in
 * Problem instead of being thrown.
 */
#include "tools/doorlock-client/ClientExchange.h"

#include <asio.hpp>

namespace {

using asio::ip::tcp;

// One request and its reply over Asio's asynchronous calls, so that a single deadline can bound
// name lookup, connect, send and the wait for the reply together.
class TExchange {
 public:
  TExchange(const std::string& request, const std::string& source)
      : Request_(request), Source_(source) {
    // The zero byte becomes part of the string's size, so it is sent with the rest.
    Request_ += '\0';
  }

  // Good for one call per object: the result, the buffer and the io_context are not reset.
  TExchangeResult Run(const std::string& host, std::uint16_t port, std::chrono::seconds timeout) {
    Resolver_.async_resolve(
        host, std::to_string(port), tcp::resolver::numeric_service,
        [this](const asio::error_code& error, const tcp::resolver::results_type& endpoints) {
          OnResolved(error, endpoints);
        });
    // Returns early once no work is left, so a quick reply does not wait out the timeout. Handlers
    // still pending at the deadline hold this, but nothing runs Io_ again, so they are destroyed
    // uncalled.
    Io_.run_for(timeout);
    if (!Done_) {
      Finish("no reply within " + std::to_string(timeout.count()) + " seconds");
    }
    return Result_;
  }

 private:
  void OnResolved(const asio::error_code& error, const tcp::resolver::results_type& endpoints) {
    if (error) {
      Finish("cannot resolve the host: " + error.message());
      return;
    }
    if (Source_.empty()) {
      asio::async_connect(Socket_, endpoints,
                          [this](const asio::error_code& connectError, const tcp::endpoint&) {
                            OnConnected(connectError);
                          });
      return;
    }
    // A socket bound to the source can try one endpoint only: the service's IPv4 address.
    for (const auto& entry : endpoints) {
      if (entry.endpoint().address().is_v4()) {
        ConnectFromSource(entry.endpoint());
        return;
      }
    }
    Finish("the host has no IPv4 address");
  }

  // Each step is skipped once an earlier one has failed, so one check reports them all. Port 0
  // lets the system pick the local port.
  void ConnectFromSource(const tcp::endpoint& service) {
    asio::error_code error;
    const auto source = asio::ip::make_address_v4(Source_, error);
    if (!error) {
      Socket_.open(tcp::v4(), error);
    }
    if (!error) {
      Socket_.bind(tcp::endpoint(source, 0), error);
    }
    if (error) {
      Finish("cannot connect from " + Source_ + ": " + error.message());
      return;
    }
    Socket_.async_connect(
        service, [this](const asio::error_code& connectError) { OnConnected(connectError); });
  }

  void OnConnected(const asio::error_code& error) {
    if (error) {
      Finish("cannot connect: " + error.message());
      return;
    }
    // The buffer refers to Request_ without copying it; as a member it outlives the write.
    asio::async_write(
        Socket_, asio::buffer(Request_),
        [this](const asio::error_code& writeError, std::size_t) { OnWritten(writeError); });
  }

  void OnWritten(const asio::error_code& error) {
    if (error) {
      Finish("the request could not be sent: " + error.message());
      return;
    }
    asio::async_read_until(Socket_, asio::dynamic_buffer(Buffer_), '\0',
                           [this](const asio::error_code& readError, std::size_t length) {
                             OnRead(readError, length);
                           });
  }

  void OnRead(const asio::error_code& error, std::size_t length) {
    if (!error) {
      Result_.Replied = true;
      // The length counts the terminator: "OK" and its zero byte give 3, so 2 bytes are kept.
      // Buffer_ may hold further bytes after it, which are dropped.
      Result_.Reply = Buffer_.substr(0, length - 1);
      Finish({});
    } else if (error == asio::error::eof && Buffer_.empty()) {
      Finish("the service closed the connection without a reply");
    } else if (error == asio::error::eof) {
      // The partial bytes are kept for the caller, but Replied stays false.
      Result_.Reply = Buffer_;
      Finish("the reply ended without its terminator");
    } else {
      Finish("the connection failed: " + error.message());
    }
  }

  // Closing and cancelling leave nothing to wait for, which lets run_for return. The error_code
  // overload keeps a failing close from throwing.
  void Finish(std::string problem) {
    Done_ = true;
    Result_.Problem = std::move(problem);
    asio::error_code ignored;
    Socket_.close(ignored);
    Resolver_.cancel();
  }

  // Declared before the resolver and the socket, which use it and must be destroyed first.
  asio::io_context Io_;
  tcp::resolver Resolver_{Io_};
  tcp::socket Socket_{Io_};
  std::string Request_;
  std::string Source_;
  std::string Buffer_;
  TExchangeResult Result_;
  bool Done_ = false;
};

}  // namespace

TExchangeResult Exchange(const std::string& host, std::uint16_t port, const std::string& request,
                         std::chrono::seconds timeout, const std::string& source) {
  TExchange exchange(request, source);
  return exchange.Run(host, port, timeout);
}
