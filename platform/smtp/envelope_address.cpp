/*
 * Checks an SMTP envelope address for characters that could end the command or its angle brackets,
 * and builds its wire form. The domain after the last '@' is converted to its A-label form with
 * libidn2 when it is not ASCII. A local part that is not ASCII is left as it is but flagged as
 * needing SMTPUTF8.
 */
#include "platform/smtp/envelope_address.h"

#include <idn2.h>

#include <cstdlib>

#include "platform/smtp/smtp_error.h"

namespace pw::smtp {

namespace {

bool IsAscii(const std::string &text) {
  // Any byte above 0x7F, so any byte of a multi-byte UTF-8 character, makes the text non-ASCII.
  for (const char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  return true;
}

}  // namespace

std::string EnvelopeAddressProblem(const std::string &address) {
  for (const char c : address) {
    if (c == '\r' || c == '\n')
      return "the address " + address.substr(0, address.find_first_of("\r\n")) + "... holds a line break";
    if (c == '<' || c == '>') return "the address " + address + " holds '<' or '>'";
  }
  return {};
}

EnvelopeAddress ToEnvelope(const std::string &address) {
  // The last '@' is used, so in "a@b"@x.org the domain is x.org.
  const std::size_t at = address.rfind('@');
  const std::string local = at == std::string::npos ? address : address.substr(0, at);
  // Without '@' the domain is empty, which counts as ASCII, and the address goes out unchanged.
  std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
  if (!IsAscii(domain)) {
    char *ascii = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK)
      throw SmtpError(Trouble::Local, "the address " + address + " has a domain that is no valid internationalized "
                                      "name: " + idn2_strerror(rc));
    // idn2 allocates the result with malloc, so it is copied and then released with std::free.
    domain = ascii;
    std::free(ascii);
  }
  return {at == std::string::npos ? address : local + "@" + domain, !IsAscii(local)};
}

}  // namespace pw::smtp
