/*
 * Rewrites a whole file under an exclusive flock, and reads whole files, taking only regular files
 * of at most kMaxFileSize. LockedRewrite locks the target through OpenLocked and hands its content
 * to edit. It writes the result to a temporary file beside the target, syncs it, renames it over
 * the path and then syncs the folder. ReadWhole takes no lock and reads whichever file is at the
 * path.
 */
#include "platform/atomicfile/locked_rewrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace pw::atomicfile {

namespace {

// Closes its descriptor when it goes out of scope, on return or on exception; a negative value
// from a failed open or mkstemp is held but never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reports errno as it is at the moment of the call, so it must directly follow the call that
// failed.
[[noreturn]] void Fail(const std::string &what, const std::string &path) {
  throw std::system_error(errno, std::generic_category(), "could not " + what + " " + path);
}

[[noreturn]] void Unusable(const std::string &path, const std::string &reason) {
  throw std::runtime_error("the file " + path + " cannot be used: " + reason);
}

std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A regular file of at most kMaxFileSize, or Unusable.
void CheckRegular(int fd, const std::string &path) {
  // fstat on the open descriptor checks the very file that was opened, whatever the path names
  // later; a size of exactly kMaxFileSize passes.
  struct stat info {};
  if (fstat(fd, &info) != 0) Unusable(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) Unusable(path, "it is " + KindOf(info.st_mode) + ", not a regular file");
  if (static_cast<std::size_t>(info.st_size) > kMaxFileSize) Unusable(path, "it is larger than 1 MiB");
}

std::string ReadAll(int fd, const std::string &path) {
  std::string content;
  char buffer[8192];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      Unusable(path, std::strerror(errno));
    }
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kMaxFileSize) Unusable(path, "it is larger than 1 MiB");  // grew while we read
  }
  return content;
}

// Where a write goes: through a symbolic link to its target, so that
// replacing the file keeps the link.
std::string WriteTarget(const std::string &path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return std::filesystem::weakly_canonical(path).string();
  return path;
}

void WriteAll(int fd, const std::string &content, const std::string &path) {
  // write may take only part of what is offered, so done advances by what it took and the rest is
  // sent again.
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", path);
    done += static_cast<std::size_t>(n);
  }
}

// Opens and locks the file, making sure the lock is on the file that is at
// the path now (a concurrent writer may have renamed a new one into place).
int OpenLocked(const std::string &path, mode_t mode) {
  for (;;) {
    // O_NONBLOCK keeps open from waiting on a FIFO; CheckRegular then refuses anything not regular
    // before any lock is taken.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) Fail("open", path);
    try {
      CheckRegular(fd, path);
    } catch (...) {
      close(fd);
      throw;
    }
    // Waits for other holders to release the lock, since LOCK_NB is not given.
    if (flock(fd, LOCK_EX) != 0) {
      close(fd);
      Fail("lock", path);
    }
    struct stat held {}, current {};
    // A writer may have renamed a new file into place while this one waited, leaving the lock on a
    // file no longer at the path; then close and open again. A failed stat, as for a removed path,
    // also retries, and O_CREAT makes the file anew.
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
        held.st_dev == current.st_dev)
      return fd;
    close(fd);
  }
}

}  // namespace

void LockedRewrite(const std::string &linkOrPath, mode_t newFileMode,
                   const std::function<std::string(const std::string &current)> &edit) {
  const std::string path = WriteTarget(linkOrPath);
  const Fd locked(OpenLocked(path, newFileMode));
  // If edit throws, no temporary file exists yet and the Fd releases the lock, so the file is
  // unchanged.
  const std::string content = edit(ReadAll(locked.get(), path));

  struct stat info {};
  if (fstat(locked.get(), &info) != 0) Fail("inspect", path);
  std::string temporary = path + ".XXXXXX";
  const Fd out(mkstemp(temporary.data()));
  if (out.get() < 0) Fail("create a temporary file beside", path);
  try {
    // The temporary takes the locked file's permission bits, so the replacement keeps the mode the
    // file had.
    if (fchmod(out.get(), info.st_mode & 07777) != 0) Fail("set the mode of", temporary);
    WriteAll(out.get(), content, temporary);
    if (fsync(out.get()) != 0) Fail("sync", temporary);
    if (rename(temporary.c_str(), path.c_str()) != 0) Fail("replace", path);
  } catch (...) {
    // On any failure the temporary file is removed and the original stays in place.
    unlink(temporary.c_str());
    throw;
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // Syncs the folder so that the rename itself reaches the disk; if the folder cannot be opened,
  // this step is skipped.
  const Fd dir(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) fsync(dir.get());
}

std::optional<std::string> ReadWhole(const std::string &path) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer that never comes.
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Unusable(path, std::strerror(errno));
  }
  CheckRegular(fd.get(), path);
  return ReadAll(fd.get(), path);
}

}  // namespace pw::atomicfile
