#include "platform/db/pg_connection.h"

#include <memory>

namespace pw::db {

namespace {

struct ResultDeleter {
  void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string Trimmed(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

PgConnection::PgConnection(const PgTarget &target) {
  const std::string port = std::to_string(target.port);
  const std::string timeout = std::to_string(target.connectTimeoutSeconds);
  const std::string idle = std::to_string(target.keepAliveSeconds);
  const char *keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", "keepalives",
                        "keepalives_idle", "keepalives_interval", "client_encoding", "application_name", nullptr};
  const char *values[] = {target.host.c_str(), port.c_str(), target.user.c_str(), target.password.c_str(),
                          target.database.c_str(), timeout.c_str(), target.keepAlive ? "1" : "0", idle.c_str(),
                          idle.c_str(), "UTF8", "postwright", nullptr};
  conn_ = PQconnectdbParams(keys, values, 0);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = conn_ ? Trimmed(PQerrorMessage(conn_)) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbError(message);
  }
  PQclear(PQexec(conn_, "SET client_min_messages = warning"));
}

PgConnection::~PgConnection() { PQfinish(conn_); }

PGresult *PgConnection::Run(const std::string &sql, const std::vector<Value> &params) {
  std::vector<const char *> values;
  for (const auto &p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult *result = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0);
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
  return !rows.values.empty() && rows.values[0][0] == std::string("t");
}

std::string PgConnection::QuoteIdentifier(const std::string &name) {
  char *quoted = PQescapeIdentifier(conn_, name.c_str(), name.size());
  if (!quoted) throw DbError(Trimmed(PQerrorMessage(conn_)));
  std::string out = quoted;
  PQfreemem(quoted);
  return out;
}

}  // namespace pw::db
