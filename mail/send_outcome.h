// How a sending routine ended, in the few kinds a person or a script can act
// on, and the words that name them. The routines tell the host through a
// status message "<Routine>: <phrase>: <detail>"; the postwright command
// turns the phrase into its exit code.
#pragma once

#include <string>

#include "platform/smtp/smtp_error.h"

namespace pw::mail {

enum class OutcomeKind {
  Ok,
  Configuration,          // no account, or settings that cannot work
  Unreachable,            // the server could not be reached
  AuthenticationRefused,  // the server refused the stored login
  Temporary,              // a 4xx, a broken connection, a run already going: try again later
  Failed,                 // anything else: a permanent refusal, a file that cannot be read
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::Ok;
  std::string detail;
};

// "no account or bad configuration", "server unreachable", "authentication
// refused", "temporary failure", "failed"; "" for Ok.
const char *PhraseOf(OutcomeKind kind);

// The kind of a failure while connecting, securing and logging in.
// `loggingIn`: it came from AUTH, where a permanent refusal means the login.
OutcomeKind ClassifyConnectFailure(const smtp::SmtpError &error, bool loggingIn);
// The kind of a failure while sending one e-mail on an open connection.
OutcomeKind ClassifySendFailure(const smtp::SmtpError &error);

}  // namespace pw::mail
