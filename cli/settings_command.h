#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace pw::cli {

// `postwright settings show`: where the SMTP account is stored, and what.
void RegisterSettingsCommand(CLI::App &app);

}  // namespace pw::cli
