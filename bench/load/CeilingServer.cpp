// The least a server on the door-lock framing can do: accept, read up to the 0x00 byte, write a
// fixed reply, close. The program's throughput is measured against this, built with the same flags.
#include <asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const std::string Reply = std::string(
                              "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                              "<ResultMessage>x</ResultMessage><CardNo>0</CardNo></DoorResponse>") +
                          '\0';

class TSession : public std::enable_shared_from_this<TSession> {
 public:
  explicit TSession(asio::ip::tcp::socket socket) : Socket_(std::move(socket)) {}
  void Start() { Read(); }

 private:
  void Read() {
    auto self = shared_from_this();
    Socket_.async_read_some(asio::buffer(Chunk_),
                            [this, self](std::error_code error, std::size_t n) {
                              if (error) {
                                return;
                              }
                              for (std::size_t i = 0; i < n; ++i) {
                                if (Chunk_[i] == '\0') {
                                  Write();
                                  return;
                                }
                              }
                              Read();
                            });
  }
  void Write() {
    auto self = shared_from_this();
    asio::async_write(Socket_, asio::buffer(Reply), [this, self](std::error_code, std::size_t) {
      std::error_code ignored;
      Socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      Socket_.close(ignored);
    });
  }

  asio::ip::tcp::socket Socket_;
  char Chunk_[512];
};

void Accept(asio::ip::tcp::acceptor& acceptor) {
  acceptor.async_accept([&acceptor](std::error_code error, asio::ip::tcp::socket socket) {
    if (!error) {
      std::make_shared<TSession>(std::move(socket))->Start();
    }
    Accept(acceptor);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 18886;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  // Before listening, so that a client that saw the port open can always stop it cleanly.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](std::error_code, int) { io.stop(); });
  acceptor.listen(15);
  std::printf("ceiling server on 127.0.0.1:%u\n",
              static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  Accept(acceptor);
  io.run();
  return 0;
}
