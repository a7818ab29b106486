#include "cli/settings_command.h"

#include <strings.h>

#include <iostream>

#include "mail/email_settings.h"
#include "platform/ini/ini_file.h"
#include "workers/settings_file_name.h"

namespace pw::cli {

namespace {

// The settings file of the module as this host loads it: named after the
// running program, which is the host here too.
void Show() {
  const ini::IniFile file(workers::SettingsFileName());
  std::cout << "settings file: " << file.FileName() << "\n[" << mail::kSettingsSection << "]\n";
  for (const auto &[key, value] : file.ReadSection(mail::kSettingsSection))
    std::cout << key << "=" << (strcasecmp(key.c_str(), "Password") == 0 && !value.empty() ? "********" : value) << "\n";
}

}  // namespace

void RegisterSettingsCommand(CLI::App &app) {
  CLI::App *settings = app.add_subcommand("settings", "The stored SMTP account")->require_subcommand(1);
  settings->add_subcommand("show", "Print the settings file's path and keys (password hidden)")->callback(Show);
}

}  // namespace pw::cli
