// How subcommands end: a usage error (exit 2, one line), a failure (exit 1),
// or a code to return. Subcommand callbacks throw; main turns it into the code.
#pragma once

#include <stdexcept>
#include <string>

namespace pw::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// From sysexits.h, for how a routine or a check failed.
inline constexpr int kExitUnavailable = 69;  // the server could not be reached
inline constexpr int kExitTemporary = 75;    // a 4xx, a broken connection, a run already going
inline constexpr int kExitNoPermission = 77;  // the server refused the login
inline constexpr int kExitConfiguration = 78;  // no account, or settings that cannot work

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ExitCode {
  int code;
};

[[noreturn]] inline void ExitWith(int code) { throw ExitCode{code}; }

}  // namespace pw::cli
