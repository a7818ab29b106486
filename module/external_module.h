// TEDBExternalModule: base class of every module class. One object per open
// module instance; it unpacks the host's parameter buffer into Params, raises
// OnRoutine, packs the output parameters, and offers routine code the host
// services (codes 1 to 5 of the host callback).
//
// An instance serves one host thread at a time and takes no lock. Failures in
// CallRoutine propagate (the export records the message); the host services
// never raise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "module/memory_stream.h"
#include "module/param_value.h"
#include "module/params.h"

namespace pw::module {

using TEDBExternalRoutineEvent = std::function<void(const std::string &routineName)>;

class TEDBExternalModule {
 public:
  TEDBExternalModule() = default;
  virtual ~TEDBExternalModule() = default;
  TEDBExternalModule(const TEDBExternalModule &) = delete;
  TEDBExternalModule &operator=(const TEDBExternalModule &) = delete;

  // Gives the instance the component name and event binding of its class's
  // stored description, the name made unique among open instances. A class
  // without a description keeps neither; its failure goes to the error
  // handler (standard error) and does not fail construction.
  void ApplyStoredDescription();

  virtual void CreateParams();
  void CallRoutine(const std::string &routineName, const void *buffer, int32_t length);
  void GetOutputParams(void *buffer, int32_t &length) const;
  virtual void DoRoutine(const std::string &routineName);

  std::string ConfigPath() const { return GetHostString(1); }
  std::string TempTablesPath() const { return GetHostString(2); }
  void SendProgress(int32_t percentDone, bool &continueRoutine) const;
  void SendStatusMessage(const std::string &statusMsg) const { SendHostString(4, statusMsg); }
  void SendLogMessage(const std::string &logMsg) const { SendHostString(5, logMsg); }

  TParams &Params() { return *FParams; }
  const std::string &Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  int32_t FCharacterSet = kCharacterSetAnsi;
  std::string FLastErrorMsg;
  TEDBExternalRoutineEvent OnRoutine;

 protected:
  struct StoredDescription {
    std::string name;
    TEDBExternalRoutineEvent onRoutine;
  };
  // The description a module class gives its instances; none by default.
  virtual std::optional<StoredDescription> Description() { return std::nullopt; }

 private:
  std::string GetHostString(int32_t code) const;
  void SendHostString(int32_t code, const std::string &text) const;

  std::string name_;
  std::unique_ptr<TParams> FParams;
  std::unique_ptr<TEDBParamValues> FParamValues;
  std::unique_ptr<TEDBMemoryStream> FParamsStream;
};

// A module class: what the application instantiates for each open instance.
struct TEDBExternalModuleClass {
  const char *className;
  std::unique_ptr<TEDBExternalModule> (*create)();
};

template <typename T>
const TEDBExternalModuleClass &ModuleClassOf(const char *className) {
  static const TEDBExternalModuleClass moduleClass{
      className, [] { return std::unique_ptr<TEDBExternalModule>(std::make_unique<T>()); }};
  return moduleClass;
}

}  // namespace pw::module
