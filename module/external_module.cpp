/*
 * Carries one host call through an instance: CallRoutine loads the host buffer into the stream,
 * unpacks it into Params, runs the routine, and packs the outputs back into the same stream for
 * GetOutputParams to copy out. CreateParams must run first, since every one of these steps uses
 * the objects it makes.
 */
#include "module/external_module.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "module/host_callback.h"
#include "module/module_application.h"
#include "module/param_conversion.h"

namespace pw::module {

void TEDBExternalModule::ApplyStoredDescription() {
  try {
    std::optional<StoredDescription> description = Description();
    // A missing description raises only to be caught below, so the instance goes on with an empty
    // name and no OnRoutine.
    if (!description) throw std::runtime_error("Resource " + std::string(typeid(*this).name()) + " not found");
    name_ = UniqueInstanceName(description->name);
    OnRoutine = std::move(description->onRoutine);
  } catch (const std::exception &e) {
    // The application-wide error handler of a server with nobody at the
    // screen: record the message and go on with an undescribed instance.
    std::fprintf(stderr, "postwright: %s\n", e.what());
  }
}

void TEDBExternalModule::CreateParams() {
  FParamsStream = std::make_unique<TEDBMemoryStream>(FCharacterSet);
  FParamValues = std::make_unique<TEDBParamValues>(FCharacterSet);
  FParams = std::make_unique<TParams>();
}

void TEDBExternalModule::CallRoutine(const std::string &routineName, const void *buffer, int32_t length) {
  // A null buffer or a length of 0 or less loads an empty stream.
  FParamsStream->Assign(buffer, length > 0 && buffer ? static_cast<std::size_t>(length) : 0);
  FParamValues->Load(*FParamsStream);
  ParamValuesToParams(*FParams, *FParamValues);
  DoRoutine(routineName);
  ParamsToParamValues(*FParams, *FParamValues);
  // The input bytes are dropped, so the stream then holds only the output parameters.
  FParamsStream->SetSize(0);
  FParamsStream->SetPosition(0);
  FParamValues->SaveOutputParams(*FParamsStream);
}

void TEDBExternalModule::GetOutputParams(void *buffer, int32_t &length) const {
  length = static_cast<int32_t>(FParamsStream->Size());
  if (buffer && length > 0) std::memcpy(buffer, FParamsStream->Data(), static_cast<std::size_t>(length));
}

void TEDBExternalModule::DoRoutine(const std::string &routineName) {
  if (OnRoutine) OnRoutine(routineName);
}

std::string TEDBExternalModule::GetHostString(int32_t code) const {
  int32_t n = 0;
  // The first call, with a null pointer, asks only for the size; no callback, a throwing callback
  // or a size of 0 gives an empty string.
  if (!CallHost(code, 0, &n) || n <= 0) return {};
  const int32_t announced = n;
  if (FCharacterSet == kCharacterSetUnicode) {
    // For UTF-16 the size is rounded down to whole units, so 7 becomes 6, plus two NUL bytes of
    // slack.
    std::vector<char> units(static_cast<std::size_t>(announced / 2) * 2 + 2, '\0');
    if (!CallHost(code, reinterpret_cast<intptr_t>(units.data()), &n)) return {};
    return DecodeText({units.data(), static_cast<std::size_t>(announced / 2) * 2}, FCharacterSet, 0);
  }
  std::vector<char> bytes(static_cast<std::size_t>(announced) + 1, '\0');
  if (!CallHost(code, reinterpret_cast<intptr_t>(bytes.data()), &n)) return {};
  return DecodeText({bytes.data(), static_cast<std::size_t>(announced)}, FCharacterSet, 0);
}

void TEDBExternalModule::SendHostString(int32_t code, const std::string &text) const {
  std::string wire = EncodeText(text, FCharacterSet, 0);
  auto n = static_cast<int32_t>(wire.size());
  // n is taken before the terminator is appended, so the host is told the length without it.
  wire.append(FCharacterSet == kCharacterSetUnicode ? 2 : 1, '\0');  // NUL-terminated in memory
  CallHost(code, reinterpret_cast<intptr_t>(wire.data()), &n);
}

void TEDBExternalModule::SendProgress(int32_t percentDone, bool &continueRoutine) const {
  int32_t n = 0;
  // With no callback, or a callback that threw, the routine continues; otherwise only a value
  // above 0 means go on.
  continueRoutine = CallHost(3, static_cast<intptr_t>(percentDone), &n) ? n > 0 : true;
}

}  // namespace pw::module
