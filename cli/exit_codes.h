// How subcommands end: a usage error (exit 2, one line), a failure (exit 1),
// or a code to return. Subcommand callbacks throw; main turns it into the code.
#pragma once

#include <stdexcept>
#include <string>

namespace pw::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ExitCode {
  int code;
};

[[noreturn]] inline void ExitWith(int code) { throw ExitCode{code}; }

}  // namespace pw::cli
