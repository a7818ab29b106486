// TyxEmailMessage: the e-mail both senders fill and hand to the SMTP client.
// Owned by the sender that made it.
#pragma once

#include <string>
#include <vector>

#include "platform/mime/mime_message.h"

namespace pw::mail {

class TyxEmailMessage {
 public:
  // The text is the From address as it stands: no display name, no trimming.
  void SetSimpleFromAddress(const std::string &address) { Message.from = {"", address}; }
  // The To list, cleared and refilled from an address list.
  void SetSimpleToAddress(const std::string &addressList) { Message.to = mime::ParseAddressList(addressList); }
  void Clear() { Message = {}; }

  // Envelope recipients: every To and CC address.
  std::vector<std::string> EnvelopeRecipients() const;
  // Why the envelope cannot go as parsed, or "": every address must be
  // local@domain. The address parser truncates what it cannot read
  // ("to>@example.com" becomes "to"), and such a remnant must not be sent.
  std::string EnvelopeProblem() const;

  mime::MimeMessage Message;
};

}  // namespace pw::mail
