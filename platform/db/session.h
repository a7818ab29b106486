// TEDBSession: a login to the engine, local (the engine catalog in
// LocalConfigPath, SQLite files) or remote (a PostgreSQL server). Session
// names are unique among live sessions across processes and hosts:
// connecting a second one of the same name raises "Session name '%s' already
// exists". In the process a table of names says so; a local session also
// holds a file lock in the engine's folder, and a remote one an advisory lock
// on each of its database connections (raised when that database opens).
// Both locks die with their holder. The session owns the connections of its
// databases.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/db/db_connection.h"
#include "platform/db/engine.h"
#include "platform/db/session_lock.h"

namespace pw::db {

enum class TEDBSessionType { stLocal, stRemote };

class TEDBSession {
 public:
  TEDBSession() = default;
  ~TEDBSession();
  TEDBSession(const TEDBSession &) = delete;
  TEDBSession &operator=(const TEDBSession &) = delete;

  // Connecting starts the engine, claims the session name and, for a local
  // session, checks the catalog's signature and the login. Raises DbError.
  void SetConnected(bool connected);
  bool Connected() const { return connected_; }

  // The connection to a database of this session (made on first use).
  DbConnection &OpenDatabase(const std::string &database);
  // The connected session of that name, or null.
  static TEDBSession *Find(const std::string &sessionName);

  std::string SessionName;
  TEDBSessionType SessionType = TEDBSessionType::stLocal;
  std::string LocalSignature;
  std::string RemoteSignature;
  TEDBCharacterSet CharacterSet = TEDBCharacterSet::csUnicode;
  std::string RemoteAddress;
  int32_t RemotePort = 12010;
  bool RemotePing = true;
  int32_t RemotePingInterval = 30;
  int32_t RemoteStatementTimeout = 60;  // seconds; see PgTarget
  std::string LocalConfigPath;
  std::string LoginUser;
  std::string LoginPassword;

 private:
  bool connected_ = false;
  std::string claimedName_;
  std::unique_ptr<SessionFileLock> fileLock_;
  std::map<std::string, std::unique_ptr<DbConnection>> databases_;
};

}  // namespace pw::db
