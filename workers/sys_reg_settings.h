// TyxSysRegSettings: how to reach one system's application database, read
// from the registry key "SOFTWARE\Velmora\<system name>" when the object is
// made (and never again). "DatabasePath" gates every other value.
//
// Raises "Invalid data type for '<name>'" when a string value is stored with
// another type; every other oddity falls back to a default without error.
#pragma once

#include <cstdint>
#include <string>

#include "workers/credential_scrambler.h"

namespace pw::workers {

// The signature of installations that store none.
inline constexpr const char *kDefaultSignature = "edb_signature";
inline constexpr int32_t kDefaultDatabasePort = 12010;
inline constexpr const char *kStatementTimeoutName = "StatementTimeout";
inline constexpr int32_t kDefaultStatementTimeout = 60;
inline constexpr const char *kSystemsKey = "SOFTWARE\\Velmora\\";

class TyxSysRegSettings {
 public:
  explicit TyxSysRegSettings(std::string aApplicationTitle);

  static std::string EncryptStr(std::string_view s, uint16_t key) { return workers::EncryptStr(s, key); }
  static std::string DecryptStr(std::string_view s, uint16_t key) { return workers::DecryptStr(s, key); }

  std::string DatabaseName;
  std::string DatabasePassword;
  std::string RemoteIP;
  int32_t Port = 0;
  int32_t StatementTimeout = kDefaultStatementTimeout;  // seconds, remote databases only
  std::string LocalPath;
  std::string MainRegistryKey;
  std::string Signature;

 private:
  void ReadRegistry();

  std::string ApplicationTitle;
};

}  // namespace pw::workers
