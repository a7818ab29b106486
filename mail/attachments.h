// Attaching the files of a comma-text list to a message: each item that
// names a readable regular file (a link counts when its target can be
// opened) and that the attachment policy allows is attached; any other item,
// the empty one included, adds a line to the body telling the recipients
// which file could not be added. A file the policy refuses outright (a
// secret, or one too large) fails the whole e-mail.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/attachment_policy.h"
#include "mail/email_message.h"

namespace pw::mail {

class AttachmentRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns why items were left out by AttachmentFolders (they got the
// not-found line). Raises AttachmentRefused for a file that must not go.
std::vector<std::string> AddAttachmentItems(TyxEmailMessage &message, const std::string &list,
                                            const AttachmentPolicy &policy,
                                            const std::function<void(const std::string &path)> &onAttached);

}  // namespace pw::mail
