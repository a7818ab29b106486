// The check every envelope address passes before the SMTP client builds a
// command with it: a CR or LF could end our command and smuggle another onto
// the wire, and "<" or ">" would break out of the angle brackets around it.
#pragma once

#include <string>

namespace pw::smtp {

// Why `address` cannot go into an SMTP envelope, or "" when it can.
std::string EnvelopeAddressProblem(const std::string &address);

}  // namespace pw::smtp
