#include "store/PgConnectionUnit.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>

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

// The server's notices ("table exists, skipping") are not for the desk's terminal.
void IgnoreNotice(void*, const char*) {}

// The server's refusal on one line: its DETAIL and HINT quote the data that was refused, whose
// line breaks are shown as "\r" and "\n", as every other text from outside in the log.
std::string ServerMessage(const pg_result* result) {
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) {
    return OneLine(PQresultErrorMessage(result));
  }
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  std::string text = std::string(severity != nullptr ? severity : "ERROR") + ":  " +
                     VisibleText(primary, TLineBreaks::Escaped);
  for (const auto& [field, label] :
       {std::pair{PG_DIAG_MESSAGE_DETAIL, " DETAIL:  "}, {PG_DIAG_MESSAGE_HINT, " HINT:  "}}) {
    const char* value = PQresultErrorField(result, field);
    if (value != nullptr) {
      text += label + VisibleText(value, TLineBreaks::Escaped);
    }
  }
  return text;
}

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
  // libpq's own bound, for its steps that wait inside a call; the program's is ConnectBound.
  const std::string timeout =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ConnectBound).count());
  const std::string bound = std::to_string(StatementTimeout.count());
  // The server's own bound on every statement and every lock wait.
  const std::string options = "-c statement_timeout=" + bound + " -c lock_timeout=" + bound;
  // Later entries override earlier ones: the URI's own values win over the defaults before it;
  // the bounds and the encoding after it are not the URI's to change (the texts are UTF-8).
  const char* keywords[] = {"application_name",    "keepalives_idle",
                            "keepalives_interval", "keepalives_count",
                            "tcp_user_timeout",    "dbname",
                            "connect_timeout",     "options",
                            "client_encoding",     nullptr};
  const char* values[] = {
      "doorlock",      "10",   "5",    "3", "15000", url.c_str(), timeout.c_str(),
      options.c_str(), "UTF8", nullptr};
  Conn_ = PQconnectStartParams(keywords, values, 1);
  if (Conn_ == nullptr) {
    throw std::runtime_error("database server: out of memory");
  }
  FinishConnect();
  PQsetNoticeProcessor(Conn_, IgnoreNotice, nullptr);
  // Sending never blocks either: a full socket waits in WaitSocket, under the deadline.
  PQsetnonblocking(Conn_, 1);
}

void TPgConnection::FinishConnect() {
  const auto deadline = std::chrono::steady_clock::now() + ConnectBound;
  PostgresPollingStatusType step =
      PQstatus(Conn_) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (step != PGRES_POLLING_OK) {
    std::string failure;
    if (step == PGRES_POLLING_FAILED) {
      failure = OneLine(PQerrorMessage(Conn_));
    } else if (!WaitSocket(step == PGRES_POLLING_WRITING, deadline)) {
      failure = "记录服务器在" + std::to_string(ConnectBound.count()) + "毫秒内没有接受连接";
    }
    if (!failure.empty()) {
      PQfinish(Conn_);
      Conn_ = nullptr;
      throw std::runtime_error(failure);
    }
    step = PQconnectPoll(Conn_);
  }
}

TPgConnection::~TPgConnection() {
  PQfinish(Conn_);
}

void TPgConnection::TResultDeleter::operator()(pg_result* result) const {
  PQclear(result);
}

bool TPgConnection::Good() const {
  return Conn_ != nullptr && PQstatus(Conn_) == CONNECTION_OK;
}

void TPgConnection::Drop(const std::string& message) {
  PQfinish(Conn_);
  Conn_ = nullptr;
  throw EPgError(message, "");
}

bool TPgConnection::WaitSocket(bool forWrite, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd socket{PQsocket(Conn_), static_cast<short>(POLLIN | (forWrite ? POLLOUT : 0)), 0};
    const int ready = ::poll(&socket, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return true;  // libpq's next call reports the socket's trouble
    }
  }
}

std::unique_ptr<pg_result, TPgConnection::TResultDeleter> TPgConnection::Run(
    const std::string& sql, const std::vector<const char*>& values,
    std::chrono::milliseconds bound) {
  if (!Good()) {
    throw EPgError("与记录服务器的连接已断开", "");
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::string late = "记录服务器在" + std::to_string(bound.count()) + "毫秒内没有应答";
  if (PQsendQueryParams(Conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        nullptr, nullptr, 0) != 1) {
    throw EPgError(OneLine(PQerrorMessage(Conn_)), "");
  }
  for (int flushed = PQflush(Conn_); flushed != 0; flushed = PQflush(Conn_)) {
    if (flushed < 0) {
      throw EPgError(OneLine(PQerrorMessage(Conn_)), "");
    }
    if (!WaitSocket(true, deadline)) {
      Drop(late);
    }
    if (PQconsumeInput(Conn_) != 1) {
      throw EPgError(OneLine(PQerrorMessage(Conn_)), "");
    }
  }
  std::unique_ptr<pg_result, TResultDeleter> first;
  for (;;) {
    while (PQisBusy(Conn_) != 0) {
      if (!WaitSocket(false, deadline)) {
        Drop(late);
      }
      if (PQconsumeInput(Conn_) != 1) {
        throw EPgError(OneLine(PQerrorMessage(Conn_)), "");
      }
    }
    std::unique_ptr<pg_result, TResultDeleter> next(PQgetResult(Conn_));
    if (!next) {
      break;
    }
    if (!first) {
      first = std::move(next);
    }
  }
  const ExecStatusType status = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = first ? PQresultErrorField(first.get(), PG_DIAG_SQLSTATE) : nullptr;
    throw EPgError(first ? ServerMessage(first.get()) : OneLine(PQerrorMessage(Conn_)),
                   state != nullptr ? state : "");
  }
  return first;
}

TPgResult TPgConnection::Exec(const std::string& sql,
                              const std::vector<std::optional<std::string>>& parameters,
                              std::chrono::milliseconds bound) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    values.push_back(parameter ? parameter->c_str() : nullptr);
  }
  const auto result = Run(sql, values, bound);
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
