// The eight functions a host calls. None lets an error escape: every failure
// becomes the result 0, with the message kept in the instance where the
// interface says so.
#include <cstring>
#include <exception>

#include "module/external_module.h"
#include "module/host_callback.h"
#include "module/module_application.h"
#include "platform/codepage/codepage.h"
#include "postwright/edbextmodule.h"

using pw::module::ModuleApplication;
using pw::module::TEDBExternalModule;

namespace {

constexpr int32_t kInterfaceVersion = 100;

TEDBExternalModule *InstanceOf(EDBModuleHandle handle) { return static_cast<TEDBExternalModule *>(handle); }

void RecordFailure(TEDBExternalModule *instance) {
  try {
    throw;
  } catch (const std::exception &e) {
    instance->FLastErrorMsg = e.what();
  } catch (...) {
    instance->FLastErrorMsg = "unknown error";
  }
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
  TEDBExternalModule *instance = InstanceOf(handle);
  try {
    instance->FLastErrorMsg.clear();
    instance->CallRoutine(pw::codepage::ToUtf8(routineName ? routineName : ""), paramsBuffer, paramsLength);
    return 1;
  } catch (...) {
    RecordFailure(instance);
    return 0;
  }
}

PW_EXPORT uint8_t GetEDBModuleErrorMsg(EDBModuleHandle handle, char *buffer, int32_t *length) {
  try {
    const std::string text = pw::codepage::FromUtf8(InstanceOf(handle)->FLastErrorMsg);
    *length = static_cast<int32_t>(text.size());
    if (buffer) std::memcpy(buffer, text.data(), text.size());
    return 1;
  } catch (...) {
    return 0;
  }
}

PW_EXPORT uint8_t GetEDBOutputParams(EDBModuleHandle handle, void *buffer, int32_t *length) {
  TEDBExternalModule *instance = InstanceOf(handle);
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
    if (ModuleApplication()) ModuleApplication()->CloseModule(InstanceOf(handle));
    return 1;
  } catch (...) {
    return 0;
  }
}

// Unit start-up and shut-down of the module interface: first in, last out.
__attribute__((constructor(101))) static void ModuleInterfaceStartup() { pw::module::StartModuleApplication(); }
__attribute__((destructor(101))) static void ModuleInterfaceShutdown() { pw::module::StopModuleApplication(); }
