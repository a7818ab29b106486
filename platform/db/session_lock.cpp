#include "platform/db/session_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/db/db_connection.h"

namespace pw::db {

std::string SessionFileLock::FileName(const std::string &sessionName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = ".postwright-session-";
  for (const char c : sessionName) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '_') {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0x0F];
    }
  }
  return name + ".lock";
}

SessionFileLock::SessionFileLock(const std::string &folder, const std::string &sessionName) {
  const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + FileName(sessionName);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw DbError("could not make the session lock file " + path + ": " + std::strerror(errno));
  int rc;
  while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) throw SessionNameTaken(sessionName);
    throw DbError("could not lock the session file " + path + ": " + std::strerror(error));
  }
}

// The file stays: removing it would race with a session that has just opened
// it and is about to lock it.
SessionFileLock::~SessionFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

long long SessionLockKey(const std::string &sessionName) {
  // FNV-1a over a namespaced name, so our keys keep clear of small integers
  // an application may lock for its own purposes.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : "postwright session:" + sessionName) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<long long>(hash);
}

}  // namespace pw::db
