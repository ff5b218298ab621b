#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;

// The rows of one statement: a value is its text form; NULL is nullopt.
struct TPgResult {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;
  std::size_t Affected = 0;  // rows inserted, updated or deleted
};

// True for a text that asks for a database server ("postgresql://" or "postgres://").
bool IsServerUrl(std::string_view text);

// Refuses a URI that is not a postgresql:// connection URI or that carries a password: the
// password comes from libpq's password or service file, never from the settings. The message never
// repeats the URI. Throws std::runtime_error.
void CheckServerUrl(const std::string& url);

// A statement the server or the connection refused. SqlState is the server's five-character code,
// empty when the server gave none (the connection broke, or the deadline passed).
class EPgError : public std::runtime_error {
 public:
  EPgError(const std::string& message, std::string sqlState)
      : std::runtime_error(message), SqlState(std::move(sqlState)) {}

  // The server refused the row itself (data exception, class 22; integrity constraint, class 23):
  // sending it again can never succeed. Every other error means the server is unavailable now.
  bool Rejected() const { return SqlState.starts_with("22") || SqlState.starts_with("23"); }

  const std::string SqlState;
};

// One connection to a PostgreSQL server through libpq. Every statement is bounded twice: by the
// server (statement_timeout and lock_timeout, set as connection options) and by this side, which
// stops waiting at a deadline and drops the connection, since a backend that has stopped never
// fires its own time-out.
class TPgConnection {
 public:
  // What a connection may take, name lookup aside: the program's own bound, which no setting of
  // the URI lengthens (the connection is made step by step, waiting for its socket under it).
  static constexpr std::chrono::milliseconds ConnectBound{5000};
  // The one bound of a statement: the server cancels it past this, and this side gives up on it
  // a moment later.
  static constexpr std::chrono::milliseconds StatementTimeout{3000};
  static constexpr std::chrono::milliseconds DeadlineMargin{1000};
  static constexpr std::chrono::milliseconds StatementBound = StatementTimeout + DeadlineMargin;

  // Connects to a URI that CheckServerUrl accepts, within ConnectBound. Throws std::runtime_error
  // with libpq's message on one line; the message never holds a password.
  explicit TPgConnection(const std::string& url);
  ~TPgConnection();
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // Runs one statement with its parameters bound as text ($1, $2, ...; nullopt binds NULL).
  // Throws EPgError with the server's message on one line; when no answer came within `bound`
  // the connection is dropped (Good() is then false).
  TPgResult Exec(const std::string& sql,
                 const std::vector<std::optional<std::string>>& parameters = {},
                 std::chrono::milliseconds bound = StatementBound);

  // False once the connection has broken or been dropped.
  bool Good() const;

 private:
  // Waits until the socket is ready (for reading, or writing too) or the deadline has passed.
  bool WaitSocket(bool forWrite, std::chrono::steady_clock::time_point deadline);
  // Sends the statement and collects its one result within the deadline. Throws EPgError.
  struct TResultDeleter {
    void operator()(struct pg_result* result) const;
  };
  std::unique_ptr<struct pg_result, TResultDeleter> Run(const std::string& sql,
                                                        const std::vector<const char*>& values,
                                                        std::chrono::milliseconds bound);
  // Polls libpq's connection steps until it is made, failed, or ConnectBound has passed.
  void FinishConnect();
  [[noreturn]] void Drop(const std::string& message);

  pg_conn* Conn_ = nullptr;
};
