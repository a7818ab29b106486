#include "cli/settings_command.h"

#include <CLI/CLI.hpp>

#include <strings.h>

#include <iostream>
#include <memory>

#include "cli/exit_codes.h"

#include "mail/email_settings.h"
#include "platform/ini/ini_file.h"
#include "workers/settings_file_name.h"

namespace pw::cli {

namespace {

namespace settings_key = mail::settings_key;
using mail::kSettingsSection;

// The settings file of the module as this host loads it: named after the
// running program, which is the host here too.
void Show() {
  const ini::IniFile file(workers::SettingsFileName());
  std::cout << "settings file: " << file.FileName() << "\n[" << mail::kSettingsSection << "]\n";
  for (const auto &[key, value] : file.ReadSection(mail::kSettingsSection))
    std::cout << key << "=" << (strcasecmp(key.c_str(), "Password") == 0 && !value.empty() ? "********" : value) << "\n";
}

// Keys the module reads but no routine writes. The account itself (and its
// password) is stored with the routine "SaveEmailSettings".
const char *const kSettableKeys[] = {settings_key::kDBAdminEmailAddress, settings_key::kAuthenticationType,
                                     settings_key::kConnectTimeout, settings_key::kReadTimeout};

void Set(const std::string &key, const std::string &value) {
  for (const char *known : kSettableKeys) {
    if (strcasecmp(known, key.c_str()) != 0) continue;
    int32_t number = 0;
    if (std::string(known) != settings_key::kDBAdminEmailAddress && !ini::ParseIniInteger(value, number))
      throw UsageError(std::string(known) + " takes a whole number, not '" + value + "'");
    ini::IniFile(workers::SettingsFileName()).WriteString(kSettingsSection, known, value);
    return;
  }
  throw UsageError("'" + key + "' cannot be set here (DBAdminEmailAddress, AuthenticationType, ConnectTimeout, "
                   "ReadTimeout); store the account with: postwright call SaveEmailSettings ...");
}

}  // namespace

void RegisterSettingsCommand(CLI::App &app) {
  CLI::App *settings = app.add_subcommand("settings", "The stored SMTP account")->require_subcommand(1);
  settings->add_subcommand("show", "Print the settings file's path and keys (password hidden)")->callback(Show);
  auto key = std::make_shared<std::string>();
  auto value = std::make_shared<std::string>();
  CLI::App *set = settings->add_subcommand("set", "Set DBAdminEmailAddress, AuthenticationType, ConnectTimeout or ReadTimeout");
  set->add_option("key", *key)->required();
  set->add_option("value", *value)->required();
  set->callback([key, value] { Set(*key, *value); });
}

}  // namespace pw::cli
