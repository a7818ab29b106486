// Address lists as e-mail headers write them: "a@x.org, Name <b@y.org>",
// quoted names, comments and groups ("Team: a@x.org, b@y.org;"). Parsed with
// GMime; groups are flattened; entries that come out empty or as "<>" are
// dropped. Never raises: what does not parse is simply not in the list.
#pragma once

#include <string>
#include <vector>

namespace pw::mime {

struct Mailbox {
  std::string name;
  std::string address;
};

std::vector<Mailbox> ParseAddressList(const std::string &text);
// One address with an optional display name; the whole text as the address
// when it does not parse as one.
Mailbox ParseMailbox(const std::string &text);

}  // namespace pw::mime
