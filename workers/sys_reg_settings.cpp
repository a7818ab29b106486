/*
 * The constructor forms the key path from kSystemsKey and the title, then reads every value once
 * into the public fields.
 */
#include "workers/sys_reg_settings.h"

#include "platform/codepage/utf.h"
#include "platform/registry/registry.h"

namespace pw::workers {

TyxSysRegSettings::TyxSysRegSettings(std::string aApplicationTitle)
    : MainRegistryKey(kSystemsKey + aApplicationTitle), ApplicationTitle(std::move(aApplicationTitle)) {
  ReadRegistry();
}

void TyxSysRegSettings::ReadRegistry() {
  registry::Registry reg;  // closes on every way out
  // If the key cannot be opened, every field keeps its default.
  if (!reg.OpenKey(MainRegistryKey, true)) return;
  LocalPath = reg.ReadString("DatabasePath");
  // An empty path returns before any other read, which is why Port then stays 0.
  if (LocalPath.empty()) return;
  DatabaseName = reg.ReadString("DatabaseName");
  Signature = reg.ReadString("Signature");
  if (text::TrimControl(Signature).empty()) Signature = kDefaultSignature;
  try {
    // A port that cannot be read as an integer, such as one stored as text, falls back to the
    // default.
    Port = reg.ReadInteger("Port");
  } catch (const std::exception &) {
    Port = kDefaultDatabasePort;
  }
  RemoteIP = reg.ReadString("RemoteIP");
  // Optional, ours: how long a statement may take on a remote database.
  try {
    // Only a Dword value is taken; any other type or error leaves the timeout at 60.
    if (const auto value = reg.ReadValue(kStatementTimeoutName); value && value->type == registry::ValueType::Dword)
      StatementTimeout = static_cast<int32_t>(value->dword);
  } catch (const std::exception &) {
  }
  // The key is the title's UTF-16 length: "Main" gives 4.
  DatabasePassword = DecryptStr(reg.ReadString("DBP"), ScramblerKeyOf(ApplicationTitle));
}

}  // namespace pw::workers
