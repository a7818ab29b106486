// TEDBDatabase: one database of a session. Connecting finds the session by
// SessionName and opens the database Database on it (a catalog-listed SQLite
// file, or a database on the PostgreSQL server). Raises DbError.
#pragma once

#include <string>

#include "platform/db/db_connection.h"

namespace pw::db {

class TEDBDatabase {
 public:
  void SetConnected(bool connected);
  bool Connected() const { return connection_ != nullptr; }
  DbConnection &Connection();
  // A transaction on this database; raise DbError like any statement.
  void StartTransaction() { Connection().Begin(); }
  void Commit() { Connection().Commit(); }
  void Rollback() { Connection().Rollback(); }
  void RelaxCommitDurability() { Connection().RelaxCommitDurability(); }

  std::string DatabaseName;  // the name queries use to find it
  std::string Database;      // the database it opens
  std::string SessionName;

 private:
  DbConnection *connection_ = nullptr;  // owned by the session
};

}  // namespace pw::db
