// One open connection to a database file or server, behind the database
// components. Statements run as given; values travel as bound parameters.
// Results are materialised (a snapshot that later statements do not change).
// Every refusal of the database raises DbError with the database's message.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pw::db {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another live session, in this process or elsewhere, holds the name.
class SessionNameTaken : public DbError {
 public:
  explicit SessionNameTaken(const std::string &sessionName)
      : DbError("Session name '" + sessionName + "' already exists") {}
};

enum class Dialect { Sqlite, Postgres };

using Value = std::optional<std::string>;  // nullopt is SQL NULL

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> values;
};

class DbConnection {
 public:
  virtual ~DbConnection() = default;
  virtual Dialect GetDialect() const = 0;
  virtual Rows Query(const std::string &sql, const std::vector<Value> &params = {}) = 0;
  virtual void Execute(const std::string &sql, const std::vector<Value> &params = {}) = 0;
  // One transaction: what runs between Begin and Commit takes effect together
  // or, after Rollback (or a crash), not at all.
  virtual void Begin() { Execute("BEGIN"); }
  void Commit() { Execute("COMMIT"); }
  void Rollback() { Execute("ROLLBACK"); }
  // From now on a commit returns before it is on disk: it survives a crash
  // of this process (and, on SQLite, of the operating system's page cache
  // being lost only by a power failure), but a power failure or a crash of
  // the database server may undo the last few. For work that is safe to do
  // again, where a commit per item would otherwise cost more than the item.
  virtual void RelaxCommitDurability() = 0;
};

}  // namespace pw::db
