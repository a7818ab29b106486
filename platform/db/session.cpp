/*
 * Connects TEDBSession objects. A connect claims the name in a process-wide table under a mutex. A
 * local session then checks the catalog and takes the file lock, and the claim is undone if any
 * step raises. OpenDatabase makes database connections on first use and caches them by name in
 * databases_ until the session disconnects.
 */
#include "platform/db/session.h"

#include <mutex>

#include "platform/db/engine_catalog.h"
#include "platform/db/pg_connection.h"
#include "platform/db/sqlite_connection.h"

namespace pw::db {

namespace {

// Live session names of the process, shared by all threads.
std::mutex sessionsMutex;
std::map<std::string, TEDBSession *> &Sessions() {
  static std::map<std::string, TEDBSession *> sessions;
  return sessions;
}

}  // namespace

TEDBSession::~TEDBSession() { SetConnected(false); }

TEDBSession *TEDBSession::Find(const std::string &sessionName) {
  std::lock_guard lock(sessionsMutex);
  const auto found = Sessions().find(sessionName);
  // The mutex covers only the lookup; it does not guard the returned pointer.
  return found == Sessions().end() ? nullptr : found->second;
}

void TEDBSession::SetConnected(bool connected) {
  if (connected == connected_) return;
  if (!connected) {
    // The connections close first, which ends their advisory locks, and then the file lock is
    // released. The name is erased as it was claimed, from claimedName_, even if SessionName has
    // changed since.
    databases_.clear();
    fileLock_.reset();
    std::lock_guard lock(sessionsMutex);
    Sessions().erase(claimedName_);
    connected_ = false;
    return;
  }
  TEDBEngine::Start();
  {
    std::lock_guard lock(sessionsMutex);
    if (!Sessions().emplace(SessionName, this).second)
      throw SessionNameTaken(SessionName);
    claimedName_ = SessionName;
  }
  try {
    if (SessionType == TEDBSessionType::stLocal) {
      const EngineCatalog catalog(LocalConfigPath);
      catalog.CheckSignature(LocalSignature);
      catalog.CheckLogin(LoginUser, LoginPassword);
      fileLock_ = std::make_unique<SessionFileLock>(LocalConfigPath, SessionName);
    }
  } catch (...) {
    std::lock_guard lock(sessionsMutex);
    Sessions().erase(claimedName_);
    throw;
  }
  connected_ = true;
}

DbConnection &TEDBSession::OpenDatabase(const std::string &database) {
  if (!connected_) throw DbError("the session '" + SessionName + "' is not connected");
  if (const auto open = databases_.find(database); open != databases_.end()) return *open->second;
  std::unique_ptr<DbConnection> connection;
  if (SessionType == TEDBSessionType::stLocal) {
    // The file comes from the catalog's listing. create is false, so an absent file fails to open
    // instead of being made empty.
    connection = std::make_unique<SqliteConnection>(EngineCatalog(LocalConfigPath).DatabaseFile(database), false);
  } else {
    PgTarget target;
    target.host = RemoteAddress;
    target.port = RemotePort;
    target.user = LoginUser;
    target.password = LoginPassword;
    target.database = database;
    target.keepAlive = RemotePing;
    // An interval of 0 or less falls back to 30 s. A non-positive RemoteStatementTimeout becomes
    // 60 s inside PgConnection.
    target.keepAliveSeconds = RemotePingInterval > 0 ? RemotePingInterval : 30;
    target.statementTimeoutSeconds = RemoteStatementTimeout;
    auto remote = std::make_unique<PgConnection>(target);
    // Held by this connection: the server releases it when the connection dies.
    if (!remote->TryAdvisoryLock(SessionLockKey(SessionName)))
      throw SessionNameTaken(SessionName);
    connection = std::move(remote);
  }
  // Only connections that reach this line are cached; a failed lock destroys remote before it is
  // stored.
  return *(databases_[database] = std::move(connection));
}

}  // namespace pw::db
