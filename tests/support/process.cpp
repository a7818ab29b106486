/*
 * Starts child processes with posix_spawn and talks to them through close-on-exec pipes. Run feeds
 * standard input, then drains standard output and error together with poll until both close or a
 * fixed time limit passes, and finally reaps the child. BackgroundProcess keeps only standard
 * output on a pipe for line-by-line reads, and kills its server on destruction. ChildProcess sends
 * both outputs to one file and caches the exit status once reaped, so Running, Wait, Signal and
 * the destructor never wait on or signal a pid twice. TempDir hands out emptied folders under one
 * per-process root made on first use.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace pw::test {

namespace {

// Both ends are opened close-on-exec, so a spawned child keeps only the copies that dup2 places on
// 0, 1 and 2. Each end is closed at most once, because CloseEnd marks it -1 and the destructor
// skips those.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (const int f : fd)
      if (f >= 0) close(f);
  }
  void CloseEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

constexpr std::chrono::seconds kRunLimit{120};

}  // namespace

ProcessResult Run(const std::vector<std::string> &argv, const std::string &input,
                  const std::vector<std::string> &environment) {
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Copies made by dup2 do not carry close-on-exec, so these three survive into the child while
  // the originals close.
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child gets this process's environment first, followed by the extra entries in the order
  // given.
  for (char **e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto &e : environment) envStrings.push_back(e);
  std::vector<char *> env;
  for (auto &e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
  // The parent must drop the child's ends. If it kept a write end of out or err, read would never
  // return 0 there and the loop would run to the time limit. If it kept the read end of in, the
  // child would not see end of input.
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);
  // Closing the write end right after the write is what gives the child end of input; with empty
  // input it sees end of input at once.
  if (!input.empty()) (void)!write(in.fd[1], input.data(), input.size());
  in.CloseEnd(1);
  ProcessResult result;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  int open = 2;
  // A hung command must fail its test with what it printed, not stall the
  // whole suite until the runner's time-out hides where it stuck.
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Either the deadline has already passed, or poll waited all the remaining time with no event.
    // In both cases the child is killed, the loop stops and the pipes are left unread.
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) == 0) {
      kill(pid, SIGKILL);
      result.err += "\n[test harness: killed " + argv[0] + " after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kRunLimit).count()) + " s]";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as well: once the writer is gone and nothing is left, read returns 0. The
      // stream is then marked done with fd -1, which poll ignores from then on.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // For example, a normal exit 3 gives 3, while the SIGKILL (9) sent at the time limit gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; input and error stay the test's own. The parent's write
  // end is closed right after spawning, so ReadLine sees end of file when the server exits.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
  pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // A server that does not stop within 10 s is killed, so teardown never hangs.
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(10));
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

// Whole lines already buffered are returned first. Otherwise it waits up to 30 s for more output
// and appends it. A time-out, end of file or read error gives "", and any partial line stays in
// buffer_ for a later call.
std::string BackgroundProcess::ReadLine() {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return {};
    char chunk[256];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string BuildDir() { return PW_BUILD_DIR; }
std::string PostwrightExe() { return BuildDir() + "/postwright"; }

ProcessResult RunPostwright(std::vector<std::string> args, const std::vector<std::string> &environment) {
  args.insert(args.begin(), PostwrightExe());
  return Run(args, "", environment);
}

std::string TempDir(const std::string &name) {
  // The root is made once per process by this static initializer, and the atexit handler removes
  // it with errors ignored.
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pwtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return std::filesystem::path(pattern);
  }();
  const auto dir = root / name;
  // A folder of the same name from earlier in this run is wiped, so every call returns an empty
  // folder.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::string &outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened on the file (created 0600 and truncated) and then copied onto 2. The
  // two streams therefore share one file offset and appear in the order they were written.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  if (Running()) Kill();
  Wait();
}

bool ChildProcess::Running() {
  // status_ stays -1 until the child is reaped; after that the cached code answers, and waitpid is
  // not called again on a pid that may have been reused.
  if (status_ >= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

void ChildProcess::Kill() { Signal(SIGKILL); }

void ChildProcess::Signal(int signal) {
  // Once the child is reaped this does nothing, so a reused pid never receives the signal.
  if (status_ < 0) kill(pid_, signal);
}

int ChildProcess::Wait() {
  if (status_ >= 0) return status_;
  int status = 0;
  // Retries only when a signal interrupted the wait.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before each sleep and once more after the deadline passes. A timeout
  // of 0 still checks it once, and a condition that already holds returns true without sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> PostwrightArgv(std::vector<std::string> args) {
  args.insert(args.begin(), PostwrightExe());
  return args;
}

}  // namespace pw::test
