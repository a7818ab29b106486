/*
 * Asks Judge about each comma-text item and attaches each allowed one, reporting it through
 * onAttached. Every item not attached gets a not-found body line, and Outside items also add their
 * reason to the result. A Refused item throws, leaving earlier attachments on the message.
 */
#include "mail/attachments.h"

#include "mail/comma_text.h"

namespace pw::mail {

std::vector<std::string> AddAttachmentItems(TyxEmailMessage &message, const std::string &list,
                                            const AttachmentPolicy &policy,
                                            const std::function<void(const std::string &path)> &onAttached) {
  std::vector<std::string> leftOut;
  for (const std::string &item : SplitCommaText(list)) {
    const Judgement judgement = Judge(policy, item);
    switch (judgement.verdict) {
      case AttachmentVerdict::Attach:
        message.Message.attachments.push_back(item);
        onAttached(item);
        // continue skips the not-found line, which break falls through to.
        continue;
      case AttachmentVerdict::Refused: throw AttachmentRefused(judgement.reason);
      case AttachmentVerdict::Outside: leftOut.push_back(judgement.reason); break;
      case AttachmentVerdict::NotFound: break;
    }
    message.Message.bodyLines.push_back("\rUNABLE TO ADD ATTACHMENT: \"" + item + "\" FILE NOT FOUND \r");
  }
  return leftOut;
}

}  // namespace pw::mail
