#include "mail/send_outcome.h"

namespace pw::mail {

namespace {

bool IsTemporaryRefusal(const smtp::SmtpError &error) {
  const auto *reply = dynamic_cast<const smtp::SmtpReplyError *>(&error);
  return reply && reply->Code() >= 400 && reply->Code() < 500;
}

}  // namespace

OutcomeKind ClassifyConnectFailure(const smtp::SmtpError &error, bool loggingIn) {
  switch (error.Kind()) {
    case smtp::Trouble::Unreachable: return OutcomeKind::Unreachable;
    // An untrusted certificate, or one for another host: the trust store or
    // the host name in the settings needs fixing, not the server.
    case smtp::Trouble::Tls: return OutcomeKind::Configuration;
    case smtp::Trouble::Unsupported: return OutcomeKind::Configuration;
    case smtp::Trouble::Interrupted: return OutcomeKind::Temporary;
    case smtp::Trouble::Refused:
      if (IsTemporaryRefusal(error)) return OutcomeKind::Temporary;
      return loggingIn ? OutcomeKind::AuthenticationRefused : OutcomeKind::Failed;
    case smtp::Trouble::Protocol:
    case smtp::Trouble::Local: return OutcomeKind::Failed;
  }
  return OutcomeKind::Failed;
}

OutcomeKind ClassifySendFailure(const smtp::SmtpError &error) {
  if (error.Kind() == smtp::Trouble::Interrupted || IsTemporaryRefusal(error)) return OutcomeKind::Temporary;
  return OutcomeKind::Failed;
}

}  // namespace pw::mail
