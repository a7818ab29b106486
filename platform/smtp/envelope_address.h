// The check every envelope address passes before the SMTP client builds a
// command with it, and the form it takes on the wire.
//
// A CR or LF could end our command and smuggle another onto the wire, and
// "<" or ">" would break out of the angle brackets around it: such an
// address is refused. A domain that is not ASCII goes out in its A-label
// form (IDNA2008, libidn2); a local part that is not ASCII can only go out
// with SMTPUTF8 (RFC 6531), which the caller must ask the server for.
#pragma once

#include <string>

namespace pw::smtp {

// Why `address` cannot go into an SMTP envelope, or "" when it can.
std::string EnvelopeAddressProblem(const std::string &address);

struct EnvelopeAddress {
  std::string wire;        // what goes between the angle brackets
  bool needsSmtpUtf8 = false;
};

// The wire form of an address that passed EnvelopeAddressProblem. Raises
// SmtpError (Local) when the domain is not a valid internationalized name.
EnvelopeAddress ToEnvelope(const std::string &address);

}  // namespace pw::smtp
