/*
 * Reads the mail settings section into one EmailSettings value, unscrambling the stored password
 * with a key derived from the FromAddress read in the same pass.
 */
#include "mail/email_settings.h"

#include <algorithm>

#include "platform/ini/ini_file.h"
#include "workers/credential_scrambler.h"

namespace pw::mail {

EmailSettings EmailSettings::Read(const std::string &fileName) {
  const ini::IniSection section(ini::IniFile(fileName), kSettingsSection);
  EmailSettings s;
  s.fileName = fileName;
  s.fromAddress = section.ReadString(settings_key::kFromAddress, "");
  s.dbAdminEmailAddress = section.ReadString(settings_key::kDBAdminEmailAddress, "");
  s.host = section.ReadString(settings_key::kHost, "");
  // Stored scrambled by "SaveEmailSettings", keyed by the FromAddress beside it.
  s.password = workers::DecryptStr(section.ReadString(settings_key::kPassword, ""),
                                   workers::ScramblerKeyOf(s.fromAddress));
  s.port = section.ReadInteger(settings_key::kPort, kDefaultSmtpPort);
  s.authenticationType = section.ReadInteger(settings_key::kAuthenticationType, kDefaultAuthenticationType);
  // A missing key reads as 0, and 0 or below keeps the smtp::Timeouts default; a stored 5000 sets
  // 5000 ms.
  const int32_t connect = section.ReadInteger(settings_key::kConnectTimeout, 0);
  const int32_t reply = section.ReadInteger(settings_key::kReadTimeout, 0);
  if (connect > 0) s.timeouts.connect = std::chrono::milliseconds(connect);
  if (reply > 0) s.timeouts.reply = std::chrono::milliseconds(reply);
  s.attachmentFolders = section.ReadString(settings_key::kAttachmentFolders, "");
  // A negative size is raised to 0, the no-limit value, so -1 and a missing key both leave
  // attachments unbounded.
  s.maxAttachmentSize = std::max(section.ReadInteger(settings_key::kMaxAttachmentSize, 0), 0);
  return s;
}

}  // namespace pw::mail
