/*
 * Builds the SMTP envelope from the parsed message, with To then CC addresses and duplicates kept.
 * The sender is checked first, then each recipient, and only the first bad address is reported.
 */
#include "mail/email_message.h"

namespace pw::mail {

std::vector<std::string> TyxEmailMessage::EnvelopeRecipients() const {
  std::vector<std::string> recipients;
  for (const auto &box : Message.to) recipients.push_back(box.address);
  for (const auto &box : Message.cc) recipients.push_back(box.address);
  return recipients;
}

namespace {

bool IsFullAddress(const std::string &address) {
  // The last '@' splits: "a@b" passes, "@b", "a@" and "to" fail, and "a@b@c" passes.
  const std::size_t at = address.rfind('@');
  return at != std::string::npos && at > 0 && at + 1 < address.size();
}

}  // namespace

std::string TyxEmailMessage::EnvelopeProblem() const {
  if (!IsFullAddress(Message.from.address))
    return "the sender '" + Message.from.address + "' is not a full address (local@domain)";
  for (const auto &address : EnvelopeRecipients())
    if (!IsFullAddress(address))
      return "the recipient '" + address + "' is not a full address (local@domain); the list could not be read as written";
  return {};
}

}  // namespace pw::mail
