#include "store/PgConnectionUnit.h"

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>

#include "platform/VisibleText.h"

namespace {

// libpq's messages run over several lines ("...failed: Connection refused\n\tIs the server
// running...?"); the daily log takes one line per entry.
std::string OneLine(const char* message) {
  const std::string text = VisibleText(message != nullptr ? message : "", TLineBreaks::Joined);
  return text.empty() ? "unknown database server error" : text;
}

struct TOptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

struct TResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};

// The server's notices ("table exists, skipping") are not for the desk's terminal.
void IgnoreNotice(void*, const char*) {}

}  // namespace

bool IsServerUrl(std::string_view text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

void CheckServerUrl(const std::string& url) {
  if (!IsServerUrl(url)) {
    throw std::runtime_error("the connection URI does not begin with postgresql://");
  }
  char* error = nullptr;
  // libpq's parse message may quote any part of the text, the password included: it is not shown.
  std::unique_ptr<PQconninfoOption, TOptionsFree> options(PQconninfoParse(url.c_str(), &error));
  PQfreemem(error);
  if (!options) {
    throw std::runtime_error("the connection URI does not read as one");
  }
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr &&
        option->val[0] != '\0') {
      throw std::runtime_error(
          "the connection URI carries a password: it is refused; give the password in libpq's "
          "password file or service file instead");
    }
  }
}

TPgConnection::TPgConnection(const std::string& url) {
  CheckServerUrl(url);
  const std::string timeout = std::to_string(ConnectTimeoutSeconds);
  // Later entries override earlier ones: the URI's own values win over these defaults.
  const char* keywords[] = {
      "connect_timeout",  "application_name", "keepalives_idle", "keepalives_interval",
      "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
  const char* values[] = {timeout.c_str(), "doorlock",  "10",   "5", "3",
                          "15000",         url.c_str(), nullptr};
  Conn_ = PQconnectdbParams(keywords, values, 1);
  if (Conn_ == nullptr) {
    throw std::runtime_error("database server: out of memory");
  }
  if (PQstatus(Conn_) != CONNECTION_OK) {
    const std::string message = OneLine(PQerrorMessage(Conn_));
    PQfinish(Conn_);
    Conn_ = nullptr;
    throw std::runtime_error(message);
  }
  PQsetNoticeProcessor(Conn_, IgnoreNotice, nullptr);
}

TPgConnection::~TPgConnection() {
  PQfinish(Conn_);
}

bool TPgConnection::Good() const {
  return Conn_ != nullptr && PQstatus(Conn_) == CONNECTION_OK;
}

TPgResult TPgConnection::Exec(const std::string& sql,
                              const std::vector<std::optional<std::string>>& parameters) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    values.push_back(parameter ? parameter->c_str() : nullptr);
  }
  std::unique_ptr<PGresult, TResultClear> result(
      PQexecParams(Conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                   nullptr, nullptr, 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(
        OneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(Conn_)));
  }
  TPgResult rows;
  const int columns = PQnfields(result.get());
  for (int column = 0; column < columns; ++column) {
    rows.Columns.emplace_back(PQfname(result.get(), column));
  }
  const int count = PQntuples(result.get());
  for (int row = 0; row < count; ++row) {
    auto& values_ = rows.Rows.emplace_back();
    for (int column = 0; column < columns; ++column) {
      if (PQgetisnull(result.get(), row, column) != 0) {
        values_.emplace_back(std::nullopt);
      } else {
        values_.emplace_back(
            std::string(PQgetvalue(result.get(), row, column),
                        static_cast<std::size_t>(PQgetlength(result.get(), row, column))));
      }
    }
  }
  const char* affected = PQcmdTuples(result.get());
  rows.Affected = affected != nullptr && affected[0] != '\0' ? std::stoul(affected) : 0;
  return rows;
}
