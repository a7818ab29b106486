// Runs a command for a test and captures what it printed and how it ended.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pw::test {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Killed after 120 s; `err` then says so.
ProcessResult Run(const std::vector<std::string> &argv, const std::string &input = "",
                  const std::vector<std::string> &environment = {});

// A server process for the length of a test: started with its standard
// output on a pipe, ended (SIGTERM, then waited for) when destroyed.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string> &argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess &) = delete;
  BackgroundProcess &operator=(const BackgroundProcess &) = delete;
  // The next line of its standard output; "" when it ended or after 30 s.
  std::string ReadLine();

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A child process a test can wait for or kill at a moment of its choosing;
// its standard output and error go to `outputFile`. Killed (SIGKILL) if
// still running when destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string> &argv, const std::string &outputFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  bool Running();
  void Kill();  // SIGKILL: no clean-up of any kind runs in the child
  void Signal(int signal);
  int Wait();   // the exit code, or 128 + the signal that ended it

 private:
  int pid_ = -1;
  int status_ = -1;
};

// Polls `condition` every millisecond until it holds (true) or `timeout`
// passes (false).
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The postwright command's argument list, for ChildProcess.
std::vector<std::string> PostwrightArgv(std::vector<std::string> args);

// Paths of the build products, from the build system.
std::string BuildDir();
std::string PostwrightExe();

// Runs the postwright command with these arguments (and extra environment).
ProcessResult RunPostwright(std::vector<std::string> args, const std::vector<std::string> &environment = {});

// A fresh folder under the test temp area, removed at process end.
std::string TempDir(const std::string &name);

}  // namespace pw::test
