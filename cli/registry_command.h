#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace pw::cli {

// `postwright registry ...`: a system's database connection values, without
// a registry editor.
void RegisterRegistryCommand(CLI::App &app);

}  // namespace pw::cli
