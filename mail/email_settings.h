// What the settings file holds for the mail senders: one section, its keys
// and their defaults.
#pragma once

#include <cstdint>

namespace pw::mail {

inline constexpr const char *kSettingsSection = "Postwright Properties";

namespace settings_key {
inline constexpr const char *kFromAddress = "FromAddress";
inline constexpr const char *kDBAdminEmailAddress = "DBAdminEmailAddress";
inline constexpr const char *kHost = "Host";
inline constexpr const char *kPassword = "Password";
inline constexpr const char *kPort = "Port";
inline constexpr const char *kAuthenticationType = "AuthenticationType";
inline constexpr const char *kConnectTimeout = "ConnectTimeout";
inline constexpr const char *kReadTimeout = "ReadTimeout";
}  // namespace settings_key

inline constexpr int32_t kDefaultSmtpPort = 587;
inline constexpr int32_t kDefaultAuthenticationType = 2;  // satSASL

}  // namespace pw::mail
