// A remote database on a PostgreSQL server, through libpq. The connect has a
// time-out so an unreachable server cannot hold a call for ever; the session's
// pings become TCP keep-alives. Parameters bind as $1, $2, ...
#pragma once

#include <libpq-fe.h>

#include <string>

#include "platform/db/db_connection.h"

namespace pw::db {

struct PgTarget {
  std::string host;
  int port = 5432;
  std::string user;
  std::string password;
  std::string database;
  bool keepAlive = true;
  int keepAliveSeconds = 30;
  int connectTimeoutSeconds = 10;
  // Every statement: the server cancels it after this (statement_timeout),
  // and we stop waiting a little later even when the server cannot answer at
  // all (a frozen backend); the connection is then closed for good.
  int statementTimeoutSeconds = 60;
};

class PgConnection : public DbConnection {
 public:
  explicit PgConnection(const PgTarget &target);  // raises DbError with the server's message
  ~PgConnection() override;

  Dialect GetDialect() const override { return Dialect::Postgres; }
  // synchronous_commit off for this session: the server acknowledges a
  // commit before its WAL is flushed.
  void RelaxCommitDurability() override { Execute("SET synchronous_commit = off"); }
  Rows Query(const std::string &sql, const std::vector<Value> &params = {}) override;
  void Execute(const std::string &sql, const std::vector<Value> &params = {}) override;
  // pg_try_advisory_lock(key) on this connection: true when taken, false
  // when another connection holds it. The lock lasts as long as the connection.
  bool TryAdvisoryLock(long long key);
  // The name quoted as an SQL identifier, exactly as given.
  std::string QuoteIdentifier(const std::string &name);

 private:
  PGresult *Run(const std::string &sql, const std::vector<Value> &params);

  PGconn *conn_ = nullptr;
  std::string server_;            // host:port, for messages
  int statementTimeoutSeconds_ = 60;
  bool abandoned_ = false;        // a statement went unanswered: nothing more goes on this connection
};

}  // namespace pw::db
