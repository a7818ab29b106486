// How subcommands end: a usage error (exit 2, one line), a failure (exit 1),
// or a code to return. Subcommand callbacks throw; main turns it into the code.
#pragma once

#include <stdexcept>
#include <string>

#include "mail/send_outcome.h"

namespace pw::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// From sysexits.h, for how a routine or a check failed.
inline constexpr int kExitUnavailable = 69;  // the server could not be reached
inline constexpr int kExitTemporary = 75;    // a 4xx, a broken connection, a run already going
inline constexpr int kExitNoPermission = 77;  // the server refused the login
inline constexpr int kExitConfiguration = 78;  // no account, or settings that cannot work

// The one mapping from how a send ended to the command's exit code.
inline int ExitCodeFor(mail::OutcomeKind kind) {
  switch (kind) {
    case mail::OutcomeKind::Ok: return kExitOk;
    case mail::OutcomeKind::Configuration: return kExitConfiguration;
    case mail::OutcomeKind::Unreachable: return kExitUnavailable;
    case mail::OutcomeKind::AuthenticationRefused: return kExitNoPermission;
    case mail::OutcomeKind::Temporary: return kExitTemporary;
    case mail::OutcomeKind::Failed: return kExitFailure;
  }
  return kExitFailure;
}

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ExitCode {
  int code;
};

[[noreturn]] inline void ExitWith(int code) { throw ExitCode{code}; }

}  // namespace pw::cli
