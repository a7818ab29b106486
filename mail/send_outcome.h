// How a send ended, and how an SMTP failure maps to the kinds a person or a
// script can act on (the kinds and their words are in common/).
#pragma once

#include <string>

#include "common/routine_outcome.h"
#include "platform/smtp/smtp_error.h"

namespace pw::mail {

using common::OutcomeKind;
using common::PhraseOf;

struct Outcome {
  OutcomeKind kind = OutcomeKind::Ok;
  std::string detail;
};

// The kind of a failure while connecting, securing and logging in.
// `loggingIn`: it came from AUTH, where a permanent refusal means the login.
OutcomeKind ClassifyConnectFailure(const smtp::SmtpError &error, bool loggingIn);
// The kind of a failure while sending one e-mail on an open connection.
OutcomeKind ClassifySendFailure(const smtp::SmtpError &error);

}  // namespace pw::mail
