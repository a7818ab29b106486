#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace pw::cli {

// `postwright engine init`, `postwright db create`, `postwright queue add|list`.
void RegisterDatabaseCommands(CLI::App &app);

}  // namespace pw::cli
