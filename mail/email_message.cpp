#include "mail/email_message.h"

namespace pw::mail {

std::vector<std::string> TyxEmailMessage::EnvelopeRecipients() const {
  std::vector<std::string> recipients;
  for (const auto &box : Message.to) recipients.push_back(box.address);
  for (const auto &box : Message.cc) recipients.push_back(box.address);
  return recipients;
}

}  // namespace pw::mail
