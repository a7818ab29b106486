/*
 * Implements `postwright settings show|set|unset` on the module's INI file, whose path comes from
 * workers::SettingsFileName and whose keys live in mail::kSettingsSection. Set and Unset both pass
 * the key through KnownKey, which maps it, without regard to case, to its canonical spelling in
 * kSettableKeys or throws a UsageError. Set then runs Problem on the value and writes only when
 * Problem returns "". The key and value are shared strings that CLI11 fills during parsing and the
 * chosen callback reads afterwards.
 */
#include "cli/settings_command.h"

#include <CLI/CLI.hpp>

#include <strings.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/exit_codes.h"

#include "mail/comma_text.h"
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
                                     settings_key::kConnectTimeout,      settings_key::kReadTimeout,
                                     settings_key::kAttachmentFolders,   settings_key::kMaxAttachmentSize};

// Why `value` cannot be stored under `known`, or "".
std::string Problem(const std::string &known, const std::string &value) {
  if (known == settings_key::kDBAdminEmailAddress) {
    const std::size_t at = value.find('@');
    // Requires an '@' that is neither first nor last, and no space, angle bracket or line break.
    // "a@b" passes; "@b" and "Name <a@b>" are refused.
    if (at == std::string::npos || at == 0 || at + 1 == value.size() || value.find_first_of(" <>\r\n") != std::string::npos)
      return "DBAdminEmailAddress takes one plain address such as reports@example.com, not '" + value + "'";
    return {};
  }
  if (known == settings_key::kAttachmentFolders) {
    // Each comma-separated entry must be an absolute path to a directory that exists when the
    // value is set. An entry that comes back empty is refused.
    for (const std::string &folder : mail::SplitCommaText(value))
      if (folder.empty() || folder.front() != '/' || !std::filesystem::is_directory(folder))
        return "AttachmentFolders takes existing folders by their full path, comma-separated; '" + folder +
               "' is not one";
    return {};
  }
  // Every remaining key takes a whole number parsed into int32_t by ParseIniInteger.
  int32_t number = 0;
  if (!ini::ParseIniInteger(value, number)) return known + " takes a whole number, not '" + value + "'";
  // MaxAttachmentSize returns here, so it skips the millisecond range below; 0 is accepted.
  if (known == settings_key::kMaxAttachmentSize)
    return number < 0 ? "MaxAttachmentSize is in bytes, 0 for no limit, not " + value : "";
  if (known == settings_key::kAuthenticationType && (number < 0 || number > 2))
    return "AuthenticationType is 0 (no login, plain SMTP), 1 or 2 (STARTTLS, then AUTH LOGIN), not " + value;
  // Only ConnectTimeout and ReadTimeout reach this check: 1 to 3600000 ms, at most one hour. "0"
  // is refused and "30000" is accepted.
  if (known != settings_key::kAuthenticationType && (number < 1 || number > 3600000))
    return known + " is in milliseconds, from 1 to 3600000, not " + value;
  return {};
}

// Returns the table's own constant, so the key is written in the table's spelling whatever case
// the user typed.
const char *KnownKey(const std::string &key) {
  for (const char *known : kSettableKeys)
    if (strcasecmp(known, key.c_str()) == 0) return known;
  throw UsageError("'" + key + "' cannot be set here (DBAdminEmailAddress, AuthenticationType, ConnectTimeout, "
                   "ReadTimeout, AttachmentFolders, MaxAttachmentSize); store the account with: postwright call "
                   "SaveEmailSettings ...");
}

void Set(const std::string &key, const std::string &value) {
  const std::string known = KnownKey(key);
  if (const std::string problem = Problem(known, value); !problem.empty()) throw UsageError(problem);
  ini::IniFile(workers::SettingsFileName()).WriteString(kSettingsSection, known, value);
}

void Unset(const std::string &key) {
  const std::string known = KnownKey(key);
  // DeleteKey returns false when the key is absent, which becomes a failure with exit 1.
  if (!ini::IniFile(workers::SettingsFileName()).DeleteKey(kSettingsSection, known))
    throw std::runtime_error(known + " is not set in " + workers::SettingsFileName());
}

}  // namespace

void RegisterSettingsCommand(CLI::App &app) {
  CLI::App *settings = app.add_subcommand("settings", "The stored SMTP account")->require_subcommand(1);
  settings->add_subcommand("show", "Print the settings file's path and keys (password hidden)")->callback(Show);
  // set and unset share one key string; only one of them runs per invocation.
  auto key = std::make_shared<std::string>();
  auto value = std::make_shared<std::string>();
  CLI::App *set = settings->add_subcommand(
      "set", "Set DBAdminEmailAddress, AuthenticationType, ConnectTimeout, ReadTimeout, AttachmentFolders or MaxAttachmentSize");
  set->add_option("key", *key)->required();
  set->add_option("value", *value)->required();
  set->callback([key, value] { Set(*key, *value); });
  CLI::App *unset = settings->add_subcommand("unset", "Remove one of those keys, so its default applies again");
  unset->add_option("key", *key)->required();
  unset->callback([key] { Unset(*key); });
}

}  // namespace pw::cli
