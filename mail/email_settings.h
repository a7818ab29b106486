// What the settings file holds for the mail senders: one section, its keys
// and their defaults, and one reading of it that both senders of a routine
// call take.
#pragma once

#include <cstdint>
#include <string>

#include "platform/smtp/connection.h"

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
inline constexpr const char *kAttachmentFolders = "AttachmentFolders";
inline constexpr const char *kMaxAttachmentSize = "MaxAttachmentSize";
}  // namespace settings_key

inline constexpr int32_t kDefaultSmtpPort = 587;
// Submission over implicit TLS (RFC 8314): TLS from the first byte.
inline constexpr uint16_t kImplicitTlsPort = 465;
inline constexpr int32_t kDefaultAuthenticationType = 2;  // satSASL

// The port both senders dial: the client takes 16 bits, so only the low 16
// bits of a stored port count (65561 dials 25).
inline uint16_t DialledPort(int32_t port) { return static_cast<uint16_t>(port & 0xFFFF); }

// The settings file read once, whole section at a time, so the FromAddress
// that unscrambles the Password is the one stored with it, and a routine
// call parses the file once however many values it needs. Never raises: a
// missing or unreadable file reads as all defaults.
struct EmailSettings {
  std::string fileName;
  std::string fromAddress;
  std::string dbAdminEmailAddress;
  std::string host;
  std::string password;  // unscrambled
  int32_t port = kDefaultSmtpPort;
  int32_t authenticationType = kDefaultAuthenticationType;
  smtp::Timeouts timeouts;  // 30 s and 60 s unless ConnectTimeout / ReadTimeout (ms, above 0) say otherwise
  std::string attachmentFolders;  // comma text; empty: attachments from anywhere but our secrets
  int64_t maxAttachmentSize = 0;  // bytes; 0: no limit
  // Not from the file: the host's own configuration folder (a database
  // server's data directory), which no attachment may come from. "": none.
  std::string hostConfigPath;

  static EmailSettings Read(const std::string &fileName);
};

}  // namespace pw::mail
