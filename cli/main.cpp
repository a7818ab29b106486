// postwright: the host for libpostwright.so and its admin tool.
#include <CLI/CLI.hpp>
#include <clocale>
#include <iostream>

#include "cli/call_command.h"
#include "cli/check_command.h"
#include "cli/database_commands.h"
#include "cli/exit_codes.h"
#include "cli/registry_command.h"
#include "cli/settings_command.h"

namespace {

// CLI11 says "A subcommand is required" for a word it does not know; say
// which word, and what would have been understood there.
std::string UsageMessage(const CLI::App &app, const CLI::ParseError &error) {
  // Follows the chain of subcommands CLI11 has matched down to the deepest one; for "postwright
  // registry frob" that is registry.
  const CLI::App *deepest = &app;
  for (;;) {
    const auto chosen = deepest->get_subcommands();
    if (chosen.empty()) break;
    deepest = chosen.front();
  }
  const auto rest = deepest->remaining();
  // get_subcommands({}) with an empty filter lists every subcommand. If nothing was left over, or
  // the deepest command has no subcommands to offer, CLI11's own text is kept.
  if (rest.empty() || deepest->get_subcommands({}).empty()) return error.what();
  std::string known;
  for (const CLI::App *sub : deepest->get_subcommands({})) known += (known.empty() ? "" : ", ") + sub->get_name();
  const std::string where = deepest == &app ? "" : " " + deepest->get_name();
  // For example: "unknown command 'frob' after postwright registry (one of: set, get, list,
  // delete, set-password)".
  return "unknown command '" + rest.front() + "' after postwright" + where + " (one of: " + known + ")";
}

}  // namespace

int main(int argc, char **argv) {
  // Only LC_TIME is taken from the environment; every other category stays at the C locale the
  // program starts with.
  std::setlocale(LC_TIME, "");  // the module writes times in the host's regional format
  CLI::App app{"postwright - send e-mail from your database", "postwright"};
  app.footer(
      "Exit codes: 0 done; 1 failed; 2 usage error; 69 server unreachable; 75 temporary failure (try again later);\n"
      "77 authentication refused; 78 no account or bad configuration.\n"
      "POSTWRIGHT_DEBUG=1 shows the library's debugger lines.");
  // Exactly one top-level subcommand is required, so a bare "postwright" becomes a ParseError and
  // exits 2.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("postwright ") + PW_VERSION);
  pw::cli::RegisterCallCommand(app);
  pw::cli::RegisterCheckCommand(app);
  pw::cli::RegisterRegistryCommand(app);
  pw::cli::RegisterSettingsCommand(app);
  pw::cli::RegisterDatabaseCommands(app);
  // The order of the catch clauses matters. CLI11's help and version signals derive from
  // ParseError, so they must come first, or they would print as usage errors. UsageError derives
  // from std::runtime_error, so it must come before std::exception.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::cerr << "postwright: " << UsageMessage(app, e) << " (see --help)\n";
    return pw::cli::kExitUsage;
  } catch (const pw::cli::ExitCode &exit) {
    // ExitCode, thrown by ExitWith from a callback, is no std::exception; its code is returned
    // unchanged.
    return exit.code;
  } catch (const pw::cli::UsageError &e) {
    std::cerr << "postwright: " << e.what() << "\n";
    return pw::cli::kExitUsage;
  } catch (const std::exception &e) {
    std::cerr << "postwright: " << e.what() << "\n";
    return pw::cli::kExitFailure;
  }
  return pw::cli::kExitOk;
}
