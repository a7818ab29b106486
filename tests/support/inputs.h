// What tests read from outside themselves: the settings the test script
// exports, and whole files a run wrote.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace pw::test {

// The variable's value; "" when it is not set.
inline const char *Env(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

// The file's bytes; "" when it cannot be read.
inline std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace pw::test
