// A local database: one SQLite file in WAL mode with synchronous=FULL (every
// commit durable, so a "sent" mark survives a crash and no e-mail goes
// twice) and a busy time-out, so our writers and the application's wait for
// each other instead of failing. StatusID(name) is provided on the
// connection, since SQLite cannot store functions. Parameters bind as "?".
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/db/db_connection.h"

namespace pw::db {

class SqliteConnection : public DbConnection {
 public:
  // Opens an existing file (or creates it when `create`); raises DbError.
  SqliteConnection(const std::string &path, bool create);
  ~SqliteConnection() override;

  Dialect GetDialect() const override { return Dialect::Sqlite; }
  // Takes the write lock at once, so two writers wait (busy time-out) instead
  // of deadlocking on an upgrade half-way through.
  void Begin() override { Execute("BEGIN IMMEDIATE"); }
  // WAL with synchronous=NORMAL: no fsync per commit.
  void RelaxCommitDurability() override { Execute("PRAGMA synchronous=NORMAL"); }
  Rows Query(const std::string &sql, const std::vector<Value> &params = {}) override;
  void Execute(const std::string &sql, const std::vector<Value> &params = {}) override;

 private:
  sqlite3_stmt *Prepare(const std::string &sql, const std::vector<Value> &params);
  [[noreturn]] void Fail(const std::string &what);

  sqlite3 *db_ = nullptr;
};

}  // namespace pw::db
