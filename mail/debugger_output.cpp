// The mail unit's two lines on the debugger output (standard error here),
// written once when the library is loaded and once when it is unloaded. The
// unit starts after the module interface and ends before it.
#include <cstdio>

namespace {

__attribute__((constructor(102))) void MailUnitInitialization() {
  std::fputs("uEDBExternalModules Initialization\n", stderr);
}

__attribute__((destructor(102))) void MailUnitFinalization() {
  std::fputs("uEDBExternalModules Finalization\n", stderr);
}

}  // namespace
