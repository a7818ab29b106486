#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace pw::cli {

// `postwright call`: load the module, run one routine, print its outputs.
void RegisterCallCommand(CLI::App &app);

}  // namespace pw::cli
