#include "mail/attachments.h"

#include <sys/stat.h>

#include "mail/comma_text.h"

namespace pw::mail {

namespace {

bool IsReadableFile(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void AddAttachmentItems(TyxEmailMessage &message, const std::string &list,
                        const std::function<void(const std::string &path)> &onAttached) {
  for (const std::string &item : SplitCommaText(list)) {
    if (IsReadableFile(item)) {
      message.Message.attachments.push_back(item);
      onAttached(item);
    } else {
      message.Message.bodyLines.push_back("\rUNABLE TO ADD ATTACHMENT: \"" + item + "\" FILE NOT FOUND \r");
    }
  }
}

}  // namespace pw::mail
