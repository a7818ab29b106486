/*
 * Implements the `postwright registry` subcommands, which store, print, list and delete a system's
 * values under workers::kSystemsKey followed by the system name, through registry::Registry.
 * RegisterRegistryCommand binds all five subcommands to one shared RegistryOptions that CLI11
 * fills while parsing; the parent requires exactly one subcommand, so only the chosen callback
 * reads it. Set looks names up in kKnownValues to fix their spelling and type and refuses DBP,
 * which only set-password writes: it reads the password through ReadSecret and scrambles it with a
 * key derived from the system name. Get and List mask DBP.
 */
#include "cli/registry_command.h"

#include <CLI/CLI.hpp>

#include <strings.h>

#include <iostream>
#include <memory>

#include "cli/exit_codes.h"
#include "cli/secret_input.h"
#include "platform/registry/registry.h"
#include "workers/credential_scrambler.h"
#include "workers/sys_reg_settings.h"

namespace pw::cli {

namespace {

// `force` is filled by --force on set and by --allow-empty on set-password, since both bind the
// same field.
struct RegistryOptions {
  std::string system;
  std::string name;
  std::string value;
  std::string type;  // empty: the known name's own type
  bool force = false;
};

// The values the module reads for a system, with the type it reads them as:
// a Port stored as text is ignored by the module, which then dials its
// default, so the type is not the user's to get wrong.
struct KnownValue {
  const char *name;
  const char *type;
};
// Port and StatementTimeout are stored as dwords; every other known name is stored as sz.
constexpr KnownValue kKnownValues[] = {
    {"DatabasePath", "sz"}, {"DatabaseName", "sz"}, {"Signature", "sz"},
    {"RemoteIP", "sz"},     {"Port", "dword"},        {"StatementTimeout", "dword"},
};

// Matches without regard to case and returns the table entry, so Set can take its canonical
// spelling; an unknown name gives nullptr.
const KnownValue *Known(const std::string &name) {
  for (const auto &known : kKnownValues)
    if (strcasecmp(known.name, name.c_str()) == 0) return &known;
  return nullptr;
}

bool IsSecret(const std::string &name) { return strcasecmp(name.c_str(), "DBP") == 0; }

std::string Shown(const registry::Value &v) {
  if (IsSecret(v.name)) return "********";
  // A dword is shown through int32_t, so the bit pattern 0xFFFFFFFF prints as -1.
  return v.type == registry::ValueType::Dword ? std::to_string(static_cast<int32_t>(v.dword)) : v.text;
}

// Set and set-password pass create=true, while get, list and delete pass false. With create, a
// failure means the name itself was refused; without it, the key does not exist.
registry::Registry OpenSystem(const std::string &system, bool create) {
  registry::Registry reg;
  if (!reg.OpenKey(workers::kSystemsKey + system, create)) {
    if (create) throw UsageError("'" + system + "' cannot be used as a system name (empty part, '.', '..' or '/')");
    throw std::runtime_error("no registry settings for system '" + system + "'");
  }
  return reg;
}

// Takes the options by value because it rewrites name and type before writing.
void Set(RegistryOptions o) {
  if (IsSecret(o.name)) throw UsageError("DBP holds the database password: store it with registry set-password");
  const KnownValue *known = Known(o.name);
  if (!known && !o.force)
    throw UsageError("'" + o.name + "' is not a value the module reads (DatabasePath, DatabaseName, Signature, "
                     "RemoteIP, Port, StatementTimeout); add --force to store it anyway");
  if (known) {
    if (!o.type.empty() && o.type != known->type)
      throw UsageError(std::string(known->name) + " is read as " + known->type + ", not " + o.type);
    // A name typed as "port" is stored as "Port", the table's spelling.
    o.name = known->name;
    o.type = known->type;
  }
  // A name stored with --force and no --type becomes sz.
  if (o.type.empty()) o.type = "sz";
  auto reg = OpenSystem(o.system, true);
  if (o.type == "dword") {
    int64_t number = 0;
    try {
      std::size_t used = 0;
      // Base 0 accepts decimal, 0x hex and leading-0 octal, so "0x10" gives 16. `used` rejects
      // trailing text such as "12abc". The range INT32_MIN..UINT32_MAX takes both signed and
      // unsigned readings: 4294967295 is stored through int32_t as -1, with the same bits.
      number = std::stoll(o.value, &used, 0);
      if (used != o.value.size() || number < INT32_MIN || number > UINT32_MAX) throw std::out_of_range("");
    } catch (const std::exception &) {
      throw UsageError("'" + o.value + "' is not a 32-bit number");
    }
    reg.WriteInteger(o.name, static_cast<int32_t>(number));
  } else {
    // Only "expand_sz" selects ExpandSz; anything else is written as Sz.
    reg.WriteString(o.name, o.value, o.type == "expand_sz" ? registry::ValueType::ExpandSz : registry::ValueType::Sz);
  }
}

void Get(const RegistryOptions &o) {
  const auto reg = OpenSystem(o.system, false);
  const auto v = reg.ReadValue(o.name);
  if (!v) throw std::runtime_error("system '" + o.system + "' has no value '" + o.name + "'");
  std::cout << Shown(*v) << "\n";
}

void List(const RegistryOptions &o) {
  const auto reg = OpenSystem(o.system, false);
  for (const auto &v : reg.ListValues()) std::cout << v.name << "\t" << registry::TypeName(v.type) << "\t" << Shown(v) << "\n";
}

void Delete(const RegistryOptions &o) {
  // With no name given, the whole system key is deleted without opening it first.
  if (o.name.empty()) {
    registry::Registry reg;
    if (!reg.DeleteKey(workers::kSystemsKey + o.system))
      throw std::runtime_error("no registry settings for system '" + o.system + "'");
    return;
  }
  auto reg = OpenSystem(o.system, false);
  if (!reg.DeleteValue(o.name)) throw std::runtime_error("system '" + o.system + "' has no value '" + o.name + "'");
}

void SetPassword(const RegistryOptions &o) {
  // The key is opened, and created if needed, before the prompt, so an unusable system name is
  // refused before anyone types a password.
  auto reg = OpenSystem(o.system, true);
  const std::string password = ReadSecret("Database password for " + o.system + ": ");
  // Here `force` comes from --allow-empty.
  if (password.empty() && !o.force) throw UsageError("the password is empty; add --allow-empty to store it so");
  // The scrambler key is derived from the system name, so the stored DBP belongs to that system's
  // name.
  reg.WriteString("DBP", workers::EncryptStr(password, workers::ScramblerKeyOf(o.system)));
}

}  // namespace

void RegisterRegistryCommand(CLI::App &app) {
  // One options object serves every subcommand. The shared_ptr keeps it alive inside the callbacks
  // after this function returns.
  auto o = std::make_shared<RegistryOptions>();
  CLI::App *registry = app.add_subcommand("registry", "Database connection values of a system")->require_subcommand(1);

  CLI::App *set = registry->add_subcommand("set", "Store a value (DatabasePath, DatabaseName, Signature, Port, RemoteIP)");
  set->add_option("system", o->system)->required();
  set->add_option("name", o->name)->required();
  set->add_option("value", o->value)->required();
  set->add_option("--type", o->type, "sz, expand_sz or dword (known names have their own)")
      ->check(CLI::IsMember({"sz", "expand_sz", "dword"}));
  set->add_flag("--force", o->force, "Store a name the module does not read");
  set->callback([o] { Set(*o); });

  CLI::App *get = registry->add_subcommand("get", "Print one value");
  get->add_option("system", o->system)->required();
  get->add_option("name", o->name)->required();
  get->callback([o] { Get(*o); });

  CLI::App *list = registry->add_subcommand("list", "Print every value of a system");
  list->add_option("system", o->system)->required();
  list->callback([o] { List(*o); });

  CLI::App *del = registry->add_subcommand("delete", "Delete a value, or the whole system");
  del->add_option("system", o->system)->required();
  // The name is optional: when it is left empty, Delete removes the whole system.
  del->add_option("name", o->name);
  del->callback([o] { Delete(*o); });

  CLI::App *password = registry->add_subcommand("set-password", "Store the database password (read from standard input) as DBP");
  password->add_option("system", o->system)->required();
  password->add_flag("--allow-empty", o->force, "Store an empty password");
  password->callback([o] { SetPassword(*o); });
}

}  // namespace pw::cli
