// Attaching the files of a comma-text list to a message: each item that
// names a readable regular file (a link counts when its target can be
// opened) is attached; any other item, the empty one included, adds a line
// to the body telling the recipients which file could not be added.
#pragma once

#include <functional>
#include <string>

#include "mail/email_message.h"

namespace pw::mail {

void AddAttachmentItems(TyxEmailMessage &message, const std::string &list,
                        const std::function<void(const std::string &path)> &onAttached);

}  // namespace pw::mail
