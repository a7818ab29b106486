// The eight functions a host calls. None lets an error escape: every failure
// becomes the result 0, with the message kept in the instance where the
// interface says so.
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "module/external_module.h"
#include "module/host_callback.h"
#include "module/module_application.h"
#include "platform/codepage/codepage.h"
#include "postwright/edbextmodule.h"

using pw::module::ModuleApplication;
using pw::module::TEDBExternalModule;

namespace {

constexpr int32_t kInterfaceVersion = 100;

// Why this thread's last call failed before it reached an instance (a handle
// no OpenEDBModule gave, or a null pointer): such a failure has no instance
// to keep its message in. Answered by GetEDBModuleErrorMsg for an unknown handle.
thread_local std::string misuseMessage;

// The instance behind `handle`, or null when the handle is not one of the
// open instances. Like a database library's safety check on its handles: a
// host's mistake fails the call, never the process.
TEDBExternalModule *OpenInstance(EDBModuleHandle handle) {
  auto *instance = static_cast<TEDBExternalModule *>(handle);
  return instance && ModuleApplication() && ModuleApplication()->IsOpen(instance) ? instance : nullptr;
}

constexpr const char *kNotOpen =
    "the module handle is not open (it was never returned by OpenEDBModule, or it has been closed)";

bool Misused(const char *function, const char *what) {
  misuseMessage = std::string(function) + ": " + what;
  return false;
}

void RecordFailure(TEDBExternalModule *instance) {
  try {
    throw;
  } catch (const std::exception &e) {
    instance->FLastErrorMsg = e.what();
  } catch (...) {
    instance->FLastErrorMsg = "unknown error";
  }
}

void CopyOut(const std::string &text, char *buffer, int32_t *length) {
  *length = static_cast<int32_t>(text.size());
  if (buffer) std::memcpy(buffer, text.data(), text.size());
}

}  // namespace

#define PW_EXPORT extern "C" __attribute__((visibility("default")))

PW_EXPORT uint8_t ValidateEDBModule(int32_t interfaceVersion) { return interfaceVersion == kInterfaceVersion; }

PW_EXPORT uint8_t ValidateEDBModuleCharacterSet(int32_t characterSet) {
  return characterSet == pw::module::kCharacterSetAnsi;
}

PW_EXPORT uint8_t SetEDBModuleCallbackFunction(void *context, EDBHostCallback callback) {
  pw::module::SetHostCallback(context, callback);
  return 1;
}

PW_EXPORT uint8_t OpenEDBModule(EDBModuleHandle *handle) {
  if (!handle) return Misused("OpenEDBModule", "the handle pointer is null");
  try {
    if (!ModuleApplication()) return 0;
    *handle = ModuleApplication()->OpenModule(pw::module::kCharacterSetAnsi);
    return 1;
  } catch (...) {
    return 0;
  }
}

PW_EXPORT uint8_t CallEDBRoutine(EDBModuleHandle handle, const char *routineName, const void *paramsBuffer,
                                 int32_t paramsLength) {
  TEDBExternalModule *instance = OpenInstance(handle);
  if (!instance) return Misused("CallEDBRoutine", kNotOpen);
  try {
    instance->FLastErrorMsg.clear();
    if (!paramsBuffer && paramsLength > 0) throw std::invalid_argument("CallEDBRoutine: the parameter buffer is null");
    instance->CallRoutine(pw::codepage::ToUtf8(routineName ? routineName : ""), paramsBuffer, paramsLength);
    return 1;
  } catch (...) {
    RecordFailure(instance);
    return 0;
  }
}

PW_EXPORT uint8_t GetEDBModuleErrorMsg(EDBModuleHandle handle, char *buffer, int32_t *length) {
  if (!length) return Misused("GetEDBModuleErrorMsg", "the length pointer is null");
  try {
    const TEDBExternalModule *instance = OpenInstance(handle);
    CopyOut(pw::codepage::FromUtf8(instance ? instance->FLastErrorMsg : misuseMessage), buffer, length);
    return 1;
  } catch (...) {
    return 0;
  }
}

PW_EXPORT uint8_t GetEDBOutputParams(EDBModuleHandle handle, void *buffer, int32_t *length) {
  TEDBExternalModule *instance = OpenInstance(handle);
  if (!instance) return Misused("GetEDBOutputParams", kNotOpen);
  if (!length) return Misused("GetEDBOutputParams", "the length pointer is null");
  try {
    instance->FLastErrorMsg.clear();
    instance->GetOutputParams(buffer, *length);
    return 1;
  } catch (...) {
    RecordFailure(instance);
    return 0;
  }
}

PW_EXPORT uint8_t CloseEDBModule(EDBModuleHandle handle) {
  try {
    if (ModuleApplication()) ModuleApplication()->CloseModule(static_cast<TEDBExternalModule *>(handle));
    return 1;
  } catch (...) {
    return 0;
  }
}
