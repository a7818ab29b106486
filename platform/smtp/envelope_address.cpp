#include "platform/smtp/envelope_address.h"

namespace pw::smtp {

std::string EnvelopeAddressProblem(const std::string &address) {
  for (const char c : address) {
    if (c == '\r' || c == '\n')
      return "the address " + address.substr(0, address.find_first_of("\r\n")) + "... holds a line break";
    if (c == '<' || c == '>') return "the address " + address + " holds '<' or '>'";
  }
  return {};
}

}  // namespace pw::smtp
