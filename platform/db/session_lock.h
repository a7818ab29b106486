// The operating-system half of "session names are unique": a local session
// holds an exclusive flock on a lock file named after it in the engine's
// folder, so a second session of that name fails to connect in any process
// on this machine. The kernel drops the lock when its holder dies, so a
// crash never leaves a name taken. (Remote sessions hold a PostgreSQL
// advisory lock instead; see PgConnection::TryAdvisoryLock.)
#pragma once

#include <string>

namespace pw::db {

class SessionFileLock {
 public:
  // Takes the lock for `sessionName` in `folder`. Raises DbError "Session
  // name '%s' already exists" when another session holds it, or a DbError
  // naming the lock file when it cannot be made.
  SessionFileLock(const std::string &folder, const std::string &sessionName);
  ~SessionFileLock();
  SessionFileLock(const SessionFileLock &) = delete;
  SessionFileLock &operator=(const SessionFileLock &) = delete;

  // The lock file of a session name: every byte that is not a letter, digit,
  // "-" or "_" is written as %XX, so no name can leave the folder.
  static std::string FileName(const std::string &sessionName);

 private:
  int fd_ = -1;
};

// The 64-bit key a session name is locked under on PostgreSQL.
long long SessionLockKey(const std::string &sessionName);

}  // namespace pw::db
