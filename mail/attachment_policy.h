// Which files may go out as attachments. Anyone who can insert a queue row
// names the files, so the files that hold our own secrets (the settings
// file, the registry store, an engine catalog), the host's configuration
// folder (a database server's data directory) and anything under /proc or
// /sys are never attached. "AttachmentFolders", when set, narrows the rest
// to regular files whose resolved path lies under one of those folders;
// "MaxAttachmentSize" (bytes) refuses larger files before a byte is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/email_settings.h"

namespace pw::mail {

struct AttachmentPolicy {
  std::vector<std::string> folders;       // resolved; empty: any folder
  int64_t maxSize = 0;                    // 0: no limit
  std::vector<std::string> secretFiles;   // resolved paths
  std::vector<std::string> secretFolders; // resolved folders, everything under them

  static AttachmentPolicy From(const EmailSettings &settings);
};

enum class AttachmentVerdict {
  Attach,
  NotFound,  // no readable regular file: the body's not-found line, as always
  Outside,   // not under AttachmentFolders: the not-found line, and a note why
  Refused,   // a secret, or too large: the e-mail must not go
};

struct Judgement {
  AttachmentVerdict verdict = AttachmentVerdict::Attach;
  std::string reason;  // why, for every verdict but Attach
};

Judgement Judge(const AttachmentPolicy &policy, const std::string &path);

}  // namespace pw::mail
