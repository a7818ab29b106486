/*
 * Builds the SMTP time-outs, keeping smtp::Timeouts' defaults for any settings key that is
 * missing, zero or negative.
 */
#include "mail/smtp_timeouts.h"

#include "mail/email_settings.h"
#include "platform/ini/ini_file.h"
#include "workers/settings_file_name.h"

namespace pw::mail {

smtp::Timeouts SmtpTimeoutsFromSettings() {
  const ini::IniFile file(workers::SettingsFileName());
  smtp::Timeouts timeouts;
  const int32_t connect = file.ReadInteger(kSettingsSection, settings_key::kConnectTimeout, 0);
  const int32_t reply = file.ReadInteger(kSettingsSection, settings_key::kReadTimeout, 0);
  // For example, ReadTimeout=0 leaves reply at its default.
  if (connect > 0) timeouts.connect = std::chrono::milliseconds(connect);
  if (reply > 0) timeouts.reply = std::chrono::milliseconds(reply);
  return timeouts;
}

}  // namespace pw::mail
