#include "cli/call_command.h"

#include <CLI/CLI.hpp>

#include <strings.h>
#include <unistd.h>

#include <csignal>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/secret_input.h"
#include "host/host_params.h"
#include "host/host_services.h"
#include "host/module_library.h"
#include "host/routine_catalog.h"
#include "common/routine_outcome.h"
#include "module/param_types.h"

namespace pw::cli {

namespace {

struct CallOptions {
  std::string library;
  std::string configPath;
  std::string tempPath;
  bool raw = false;
  bool allowEmpty = false;
  std::string routine;
  std::vector<std::string> parameters;
};

bool IsResultName(const std::string &name) { return strcasecmp(name.c_str(), "Result") == 0; }

// NAME=VALUE or NAME:TYPE=VALUE; a value of "-" for a password comes from
// standard input so that it never shows in a process list.
void AddParameter(host::HostParams &params, const std::string &routine, const std::string &argument) {
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0)
    throw UsageError("parameter '" + argument + "' is not NAME=VALUE or NAME:TYPE=VALUE");
  std::string name = argument.substr(0, equals);
  std::string value = argument.substr(equals + 1);
  std::optional<host::TypeSpec> type;
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
    try {
      type = host::ParseTypeSpec(name.substr(colon + 1));
    } catch (const std::invalid_argument &e) {
      throw UsageError(e.what());
    }
    name.resize(colon);
  }
  if (!type) type = host::DeclaredType(routine, name);
  if (!type) type = host::TypeSpec{module::datatype::kText, 0, 0, 0};
  if (strcasecmp(name.c_str(), "Password") == 0 && value == "-") value = ReadSecret("Password: ");
  if (IsResultName(name)) {
    params.Add(name, module::direction::kOutput, *type);
    return;
  }
  try {
    params.AddInput(name, *type, value);
  } catch (const std::exception &e) {
    throw UsageError(e.what());
  }
}

void PrintOutputs(const host::HostParams &params, bool raw) {
  const auto &values = params.Values();
  for (std::size_t i = 0; i < values.Count(); ++i) {
    const auto &value = values[i];
    if (!module::IsWrittenToOutput(value.ParamTypeCode())) continue;
    std::string shown = host::DisplayValue(value);
    if (!raw)
      for (auto &c : shown)
        if (c == '\r') c = '\n';
    if (IsResultName(value.Name())) {
      std::cout << shown << (shown.empty() || shown.back() == '\n' ? "" : "\n");
    } else {
      std::cout << value.Name() << ": " << shown << "\n";
    }
  }
}

// The exit code for how the routine said it ended ("<Routine>: <phrase>: ...").
int ExitCodeOf(const std::vector<std::string> &statuses) {
  for (const auto &status : statuses)
    if (const auto kind = common::OutcomeOfStatus(status); kind != common::OutcomeKind::Ok) return ExitCodeFor(kind);
  return kExitOk;
}

host::HostServices *interruptible = nullptr;

// The first Ctrl-C asks the routine to stop after the e-mail in flight;
// the handler is then reset, so a second one ends the process at once.
extern "C" void OnInterrupt(int) {
  if (interruptible) interruptible->RequestStop();
  static const char kNote[] = "\npostwright: stopping after the e-mail in flight (Ctrl-C again to end now)\n";
  (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
}

class StopOnInterrupt {
 public:
  explicit StopOnInterrupt(host::HostServices &services) {
    interruptible = &services;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &previous_);
  }
  ~StopOnInterrupt() {
    sigaction(SIGINT, &previous_, nullptr);
    interruptible = nullptr;
  }
  StopOnInterrupt(const StopOnInterrupt &) = delete;
  StopOnInterrupt &operator=(const StopOnInterrupt &) = delete;

 private:
  struct sigaction previous_ {};
};

std::string Joined(const std::vector<std::string> &names) {
  std::string text;
  for (const auto &name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// What our own library would refuse, or worse, quietly get wrong, refused
// here with words that say how to do it right: a routine it does not offer
// (the library itself ignores unknown names), a parameter the routine does
// not declare or one it needs, and text its code page cannot carry.
void CheckAgainstCatalog(const CallOptions &options) {
  const auto declared = host::ParametersOf(options.routine);
  if (declared.empty())
    throw UsageError("libpostwright.so offers no routine '" + options.routine + "'; it offers " + Joined(host::Routines()) +
                     " (names are case-sensitive)");
  std::vector<std::string> given;
  for (const auto &argument : options.parameters) {
    std::string name = argument.substr(0, argument.find('='));
    name = name.substr(0, name.find(':'));
    if (IsResultName(name)) continue;
    if (!host::DeclaredType(options.routine, name))
      throw UsageError(options.routine + " has no parameter '" + name + "'; it takes " + Joined(declared));
    const std::string value = argument.substr(std::min(argument.size(), argument.find('=') + 1));
    if (const std::string problem = host::CodePageProblem(name, value); !problem.empty()) throw UsageError(problem);
    given.push_back(name);
  }
  for (const auto &needed : declared) {
    bool found = false;
    for (const auto &name : given) found = found || strcasecmp(name.c_str(), needed.c_str()) == 0;
    if (!found)
      throw UsageError(options.routine + " needs " + needed +
                       (needed == "Attachments" ? " (it may be empty: Attachments=)" : "") + "; it takes " +
                       Joined(declared));
  }
}

int RunCall(const CallOptions &options) {
  if (options.library.empty()) CheckAgainstCatalog(options);
  host::HostParams params;
  for (const auto &argument : options.parameters) AddParameter(params, options.routine, argument);
  // An empty stored password makes every later send fail as "no provider
  // details": almost always a slip, so it must be asked for.
  if (options.routine == "SaveEmailSettings" && !options.allowEmpty)
    for (std::size_t i = 0; i < params.Values().Count(); ++i)
      if (strcasecmp(params.Values()[i].Name().c_str(), "Password") == 0 && host::DisplayValue(params.Values()[i]).empty())
        throw UsageError("the Password is empty; add --allow-empty to store it so");
  if (!params.Has("Result")) params.Add("Result", module::direction::kOutput, host::TypeSpec{module::datatype::kLob, module::datatype::kSubClob, 0, 0});

  host::HostServices services;
  services.configPath = options.configPath;
  services.tempTablesPath = options.tempPath;
  services.keepStatus = true;  // shown after Result, where a reader looks for the outcome
  const host::ModuleLibrary library(options.library.empty() ? host::DefaultLibraryPath() : options.library);
  library.SetCallback(&services, &host::HostServices::Callback);
  const host::ModuleInstance instance(library);
  const auto result = [&] {
    const StopOnInterrupt stop(services);
    return instance.Call(options.routine, params.InputBuffer());
  }();
  const std::vector<std::string> statuses = services.TakeStatusMessages();
  if (!result.ok) {
    // A routine that said how it failed says it best; else the module's message.
    const int code = ExitCodeOf(statuses);
    if (code == kExitOk) std::cerr << "postwright: " << options.routine << " failed: " << result.error << "\n";
    for (const auto &status : statuses) std::cerr << "postwright: " << status << "\n";
    return code == kExitOk ? kExitFailure : code;
  }
  params.ReadOutput(result.output);
  PrintOutputs(params, options.raw);
  std::cout.flush();
  for (const auto &status : statuses) std::cerr << "postwright: " << status << "\n";
  return ExitCodeOf(statuses);
}

}  // namespace

void RegisterCallCommand(CLI::App &app) {
  auto options = std::make_shared<CallOptions>();
  CLI::App *call = app.add_subcommand("call", "Load the module and run one routine, printing its outputs");
  call->add_option("--lib", options->library, "Path of libpostwright.so (default: beside this program)");
  call->add_option("--config-path", options->configPath, "Configuration path the host reports (code 1)");
  call->add_option("--temp-path", options->tempPath, "Temporary-tables path the host reports (code 2)");
  call->add_flag("--raw", options->raw, "Keep the CR line breaks of Result");
  call->add_flag("--allow-empty", options->allowEmpty, "Let SaveEmailSettings store an empty Password");
  call->add_option("routine", options->routine, "Routine name, e.g. Postwright")->required();
  call->footer(host::RoutineListing() +
               "A value of - for Password is read from standard input. With --lib, names are not checked.");
  call->add_option("parameters", options->parameters, "NAME=VALUE or NAME:TYPE=VALUE");
  call->callback([options] { ExitWith(RunCall(*options)); });
}

}  // namespace pw::cli
