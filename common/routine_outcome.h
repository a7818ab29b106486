// How a sending routine ended, in the few kinds a person or a script can act
// on, and the words that name them. The routines tell their host through a
// status message "<Routine>: <phrase>: <detail>"; every host (the postwright
// command, the PostgreSQL extension) reads the kind back from that phrase,
// so the words live here, below the module and the hosts alike.
#pragma once

#include <string_view>

namespace pw::common {

enum class OutcomeKind {
  Ok,
  Configuration,          // no account, or settings that cannot work
  Unreachable,            // the server could not be reached
  AuthenticationRefused,  // the server refused the stored login
  Temporary,              // a 4xx, a broken connection, a run already going: try again later
  Failed,                 // anything else: a permanent refusal, a file that cannot be read
};

// "no account or bad configuration", "server unreachable", "authentication
// refused", "temporary failure", "failed"; "" for Ok.
const char *PhraseOf(OutcomeKind kind);

// The kind a status message "<Routine>: <phrase>: <detail>" names; Ok for a
// message that names none (a run's summary, say).
OutcomeKind OutcomeOfStatus(std::string_view statusMessage);

}  // namespace pw::common
