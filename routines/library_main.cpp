// What happens when a host loads and unloads libpostwright.so, in one place
// and in the order the units depend on each other:
//
//   load:   the module interface starts (the module application exists),
//           the mail unit writes its line to the debugger output,
//           the library's main block registers the module class;
//   unload: the mail unit's closing line, then the module interface ends,
//           destroying every instance still open, newest first.
//
// Errors while loading are swallowed so that loading completes; the host
// then simply cannot open an instance.
#include <cstdio>
#include <cstdlib>

#include "module/module_application.h"
#include "routines/postwright_module.h"

namespace {

// A debugger's output: nobody sees it unless they ask. Inside a database
// server standard error is the server's log, so these lines appear only
// when POSTWRIGHT_DEBUG is set.
void DebuggerOutput(const char *line) {
  if (!std::getenv("POSTWRIGHT_DEBUG")) return;
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
}

__attribute__((constructor)) void LoadLibrary() {
  pw::module::StartModuleApplication();
  DebuggerOutput("uEDBExternalModules Initialization");
  try {
    auto *application = pw::module::ModuleApplication();
    if (!application) return;
    application->Initialize();
    application->CreateForm(pw::module::ModuleClassOf<pw::routines::TyxPostwright>("TyxPostwright"));
    application->Run();
  } catch (...) {
  }
}

__attribute__((destructor)) void UnloadLibrary() {
  DebuggerOutput("uEDBExternalModules Finalization");
  pw::module::StopModuleApplication();
}

}  // namespace
