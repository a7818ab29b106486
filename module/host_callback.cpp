/*
 * Keeps one host callback and context for the whole process, and turns any exception from the
 * callback into false.
 */
#include "module/host_callback.h"

#include <atomic>

namespace pw::module {

namespace {
std::atomic<EDBHostCallback> hostCallback{nullptr};
std::atomic<void *> hostContext{nullptr};
}  // namespace

void SetHostCallback(void *context, EDBHostCallback callback) {
  hostContext.store(context, std::memory_order_relaxed);
  // The context is stored before the release store, so a reader that acquires this callback sees
  // this context or a later one.
  hostCallback.store(callback, std::memory_order_release);
}

bool CallHost(int32_t code, intptr_t param1, int32_t *param2) {
  const EDBHostCallback callback = hostCallback.load(std::memory_order_acquire);
  if (!callback) return false;
  try {
    callback(hostContext.load(std::memory_order_relaxed), code, param1, param2);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace pw::module
