#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace pw::cli {

// `postwright check`: tries both stored SMTP accounts (the direct sender's
// and the queue's) step by step and sends nothing, unless --send-to asks
// for one test e-mail.
void RegisterCheckCommand(CLI::App &app);

}  // namespace pw::cli
