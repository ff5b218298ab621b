#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

// One connection to a PostgreSQL server through libpq.
class TPgConnection {
 public:
  // Seconds to wait for a server that does not answer, unless the URI sets connect_timeout.
  static constexpr int ConnectTimeoutSeconds = 5;

  // Connects to a URI that CheckServerUrl accepts. Throws std::runtime_error with libpq's message
  // on one line; the message never holds a password.
  explicit TPgConnection(const std::string& url);
  ~TPgConnection();
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // Runs one statement with its parameters bound as text ($1, $2, ...; nullopt binds NULL).
  // Throws std::runtime_error with the server's message on one line.
  TPgResult Exec(const std::string& sql,
                 const std::vector<std::optional<std::string>>& parameters = {});

  // False once the connection has broken.
  bool Good() const;

 private:
  pg_conn* Conn_ = nullptr;
};
