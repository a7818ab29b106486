/*
 * Connecting asks the named session to open the database and keeps a pointer to the connection the
 * session owns; disconnecting only drops that pointer, and Connection raises DbError until the
 * database is connected again.
 */
#include "platform/db/database.h"

#include "platform/db/session.h"

namespace pw::db {

void TEDBDatabase::SetConnected(bool connected) {
  if (!connected) {
    connection_ = nullptr;
    return;
  }
  TEDBSession *session = TEDBSession::Find(SessionName);
  if (!session) throw DbError("the session '" + SessionName + "' does not exist or is not connected");
  connection_ = &session->OpenDatabase(Database);
}

DbConnection &TEDBDatabase::Connection() {
  if (!connection_) throw DbError("the database '" + DatabaseName + "' is not connected");
  return *connection_;
}

}  // namespace pw::db
