// The library's main block: once every unit has started, register the
// module class. Errors here are swallowed so that loading completes (the
// host then simply cannot open an instance).
#include "module/module_application.h"
#include "routines/postwright_module.h"

namespace {

__attribute__((constructor(103))) void PostwrightMainBlock() {
  try {
    auto *application = pw::module::ModuleApplication();
    if (!application) return;
    application->Initialize();
    application->CreateForm(pw::module::ModuleClassOf<pw::routines::TyxPostwright>("TyxPostwright"));
    application->Run();
  } catch (...) {
  }
}

}  // namespace
