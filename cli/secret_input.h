// Reading a secret from standard input, never from the command line (where
// other users could see it in the process list).
#pragma once

#include <string>

namespace pw::cli {

// One line from standard input; with a terminal, the prompt is shown on
// standard error and echo is switched off while typing.
std::string ReadSecret(const std::string &prompt);

}  // namespace pw::cli
