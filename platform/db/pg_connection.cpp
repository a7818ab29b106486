/*
 * Wraps a libpq connection to a PostgreSQL server. The constructor connects with keyword
 * parameters and sets the session's statement_timeout. Every statement then goes through Run,
 * which sends it asynchronously and waits on the socket against its own deadline. Query copies the
 * result into Rows of text values, and Execute discards it; both raise DbError with libpq's
 * trimmed message. Once Run gives up waiting, abandoned_ is set and every later statement on the
 * object is refused.
 */
#include "platform/db/pg_connection.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include <memory>

namespace pw::db {

namespace {

struct ResultDeleter {
  void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// libpq messages end in a newline; trailing newlines and spaces are stripped so the text fits
// inside a longer DbError message.
std::string Trimmed(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

PgConnection::PgConnection(const PgTarget &target) {
  const std::string port = std::to_string(target.port);
  const std::string timeout = std::to_string(target.connectTimeoutSeconds);
  const std::string idle = std::to_string(target.keepAliveSeconds);
  // The two arrays pair up by index and both end in nullptr. keepalives_idle and
  // keepalives_interval both take keepAliveSeconds.
  const char *keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", "keepalives",
                        "keepalives_idle", "keepalives_interval", "client_encoding", "application_name", nullptr};
  const char *values[] = {target.host.c_str(), port.c_str(), target.user.c_str(), target.password.c_str(),
                          target.database.c_str(), timeout.c_str(), target.keepAlive ? "1" : "0", idle.c_str(),
                          idle.c_str(), "UTF8", "postwright", nullptr};
  conn_ = PQconnectdbParams(keys, values, 0);
  // A null conn_ means no handle could be allocated; a non-null one is still finished on failure
  // before the message is raised.
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = conn_ ? Trimmed(PQerrorMessage(conn_)) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbError(message);
  }
  server_ = target.host + ":" + port;
  // This must be set before the Execute below, because Execute goes through Run, which uses it for
  // the deadline. A value of 0 or less becomes 60, which is sent to the server as 60000 ms.
  statementTimeoutSeconds_ = target.statementTimeoutSeconds > 0 ? target.statementTimeoutSeconds : 60;
  PQclear(PQexec(conn_, "SET client_min_messages = warning"));
  Execute("SET statement_timeout = " + std::to_string(statementTimeoutSeconds_ * 1000));
}

PgConnection::~PgConnection() { PQfinish(conn_); }  // never waits: the goodbye is one write

// PQexecParams, but with a deadline: statement_timeout is kept by the
// server, and a server that is frozen, or a path that swallows packets while
// the keep-alives still pass, would otherwise hold us forever.
PGresult *PgConnection::Run(const std::string &sql, const std::vector<Value> &params) {
  if (abandoned_)
    throw DbError("the connection to the database server " + server_ + " was closed after a statement went unanswered");
  std::vector<const char *> values;
  for (const auto &p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr, nullptr, 0))
    throw DbError(Trimmed(PQerrorMessage(conn_)));
  // The wait allows five seconds past the server's own limit. With the default of 60 s, the wait
  // ends after 65 s, so the server should cancel the statement first.
  const auto allowed = std::chrono::seconds(statementTimeoutSeconds_ + 5);
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  PGresult *result = nullptr;
  for (;;) {
    while (PQisBusy(conn_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{PQsocket(conn_), POLLIN, 0};
      // When no time is left, this counts as a timeout without polling.
      const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (ready == 0) {
        PQclear(result);
        // The statement is still pending on the connection, so it cannot carry another one; from
        // now on Run refuses at its first line.
        abandoned_ = true;
        throw DbError("the database server " + server_ + " did not answer within " + std::to_string(allowed.count()) +
                      " s; the connection is closed");
      }
      // A signal interrupted poll; the loop works out the time left and waits again.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || !PQconsumeInput(conn_)) {
        PQclear(result);
        throw DbError(Trimmed(PQerrorMessage(conn_)));
      }
    }
    PGresult *next = PQgetResult(conn_);
    if (!next) break;
    // Results are drained until PQgetResult returns null, which leaves the connection free for the
    // next statement.
    PQclear(result);  // keep the last result, as PQexecParams does
    result = next;
  }
  // A null result, or any status other than command-ok or rows, is raised with the result's
  // message, or the connection's message when there is no result.
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string message = Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    PQclear(result);
    throw DbError(message);
  }
  return result;
}

Rows PgConnection::Query(const std::string &sql, const std::vector<Value> &params) {
  const Result result(Run(sql, params));
  Rows rows;
  const int columns = PQnfields(result.get());
  for (int c = 0; c < columns; ++c) rows.columns.emplace_back(PQfname(result.get(), c));
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    auto &row = rows.values.emplace_back();
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result.get(), r, c)) row.emplace_back(std::nullopt);
      else row.emplace_back(std::string(PQgetvalue(result.get(), r, c), static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
    }
  }
  return rows;
}

void PgConnection::Execute(const std::string &sql, const std::vector<Value> &params) { Result(Run(sql, params)); }

bool PgConnection::TryAdvisoryLock(long long key) {
  const Rows rows = Query("SELECT pg_try_advisory_lock($1::bigint)", {std::to_string(key)});
  // The bigint result comes back as text, 't' or 'f'.
  return !rows.values.empty() && rows.values[0][0] == std::string("t");
}

std::string PgConnection::QuoteIdentifier(const std::string &name) {
  // libpq allocates the escaped string, so it is copied out before PQfreemem frees it.
  char *quoted = PQescapeIdentifier(conn_, name.c_str(), name.size());
  if (!quoted) throw DbError(Trimmed(PQerrorMessage(conn_)));
  std::string out = quoted;
  PQfreemem(quoted);
  return out;
}

}  // namespace pw::db
