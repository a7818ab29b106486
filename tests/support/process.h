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

// Paths of the build products, from the build system.
std::string BuildDir();
std::string PostwrightExe();

// A fresh folder under the test temp area, removed at process end.
std::string TempDir(const std::string &name);

}  // namespace pw::test
