// Runs a command for a test and captures what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace pw::test {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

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

// Paths of the build products, from the build system.
std::string BuildDir();
std::string PostwrightExe();

// Runs the postwright command with these arguments (and extra environment).
ProcessResult RunPostwright(std::vector<std::string> args, const std::vector<std::string> &environment = {});

// A fresh folder under the test temp area, removed at process end.
std::string TempDir(const std::string &name);

}  // namespace pw::test
