// The process-wide host callback pair and CallHost, the library's only path
// to the host. The pair is replaced by every SetEDBModuleCallbackFunction and
// read by every instance on every thread; it is kept in atomics so that a
// concurrent replace is a defined (if unordered) event rather than a data race.
#pragma once

#include <cstdint>

#include "postwright/edbextmodule.h"

namespace pw::module {

void SetHostCallback(void *context, EDBHostCallback callback);

// False when no callback is stored (nothing is called) or the callback threw.
bool CallHost(int32_t code, intptr_t param1, int32_t *param2);

}  // namespace pw::module
