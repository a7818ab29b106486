/*
 * Names each outcome kind with its phrase and reads the kind back from a status message.
 * OutcomeOfStatus compares against PhraseOf, so each phrase is written in one place only.
 */
#include "common/routine_outcome.h"

namespace pw::common {

const char *PhraseOf(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Ok: return "";
    case OutcomeKind::Configuration: return "no account or bad configuration";
    case OutcomeKind::Unreachable: return "server unreachable";
    case OutcomeKind::AuthenticationRefused: return "authentication refused";
    case OutcomeKind::Temporary: return "temporary failure";
    case OutcomeKind::Failed: return "failed";
  }
  return "failed";
}

OutcomeKind OutcomeOfStatus(std::string_view statusMessage) {
  // Ok is left out so that only the failure phrases can match.
  static constexpr OutcomeKind kFailures[] = {OutcomeKind::Configuration, OutcomeKind::Unreachable,
                                              OutcomeKind::AuthenticationRefused, OutcomeKind::Temporary,
                                              OutcomeKind::Failed};
  // For "SendEmail: server unreachable: refused", `said` is "server unreachable: refused" and the
  // phrase "server unreachable" gives Unreachable. A message with fewer than two ": " separators,
  // or with an unknown phrase, gives Ok.
  const std::size_t routineEnd = statusMessage.find(": ");
  if (routineEnd == std::string_view::npos) return OutcomeKind::Ok;
  const std::string_view said = statusMessage.substr(routineEnd + 2);
  const std::size_t phraseEnd = said.find(": ");
  if (phraseEnd == std::string_view::npos) return OutcomeKind::Ok;
  for (const OutcomeKind kind : kFailures)
    if (said.substr(0, phraseEnd) == PhraseOf(kind)) return kind;
  return OutcomeKind::Ok;
}

}  // namespace pw::common
