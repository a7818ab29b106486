// TEDBExternalModuleApplication: knows the library's single module class and
// keeps the list of open module instances. The list is guarded by one
// re-entrant lock, held while an instance is constructed, found, destroyed or
// listed; construction takes it a second time (through FindGlobalModule, for
// the unique instance name) on the same thread.
//
// The application owns the instances; a handle is an instance's address.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module/external_module.h"

namespace pw::module {

class TEDBExternalModuleApplication {
 public:
  TEDBExternalModuleApplication();
  ~TEDBExternalModuleApplication();
  TEDBExternalModuleApplication(const TEDBExternalModuleApplication &) = delete;
  TEDBExternalModuleApplication &operator=(const TEDBExternalModuleApplication &) = delete;

  // Registers the module class; a different second class raises
  // "Multiple external module instances not allowed".
  void CreateForm(const TEDBExternalModuleClass &instanceClass);
  void Initialize() {}
  void Run() {}

  // Constructs, prepares and lists a new instance; raises when no class is
  // registered or construction fails (the list then stays as it was).
  TEDBExternalModule *OpenModule(int32_t characterSet);
  // Whether `instance` is open (listed) right now.
  bool IsOpen(const TEDBExternalModule *instance);
  // First open instance whose name equals `name` ignoring case and trailing blanks.
  TEDBExternalModule *FindModule(const std::string &name);
  // Unlists and destroys the instance; an unknown instance changes nothing.
  void CloseModule(TEDBExternalModule *instance);
  // Destroys every open instance, newest first.
  void ClearModules();

  int32_t NumModules();
  int32_t ModulesCapacity();
  // The names of the open instances in slot order, taken under the lock.
  std::vector<std::string> ListModuleNames();

 private:
  void SetModulesCapacity(int32_t wanted);

  const TEDBExternalModuleClass *FModuleClass = nullptr;
  std::recursive_mutex FModulesSection;
  int32_t FNumModules = 0;
  std::vector<std::unique_ptr<TEDBExternalModule>> FModules;
  int32_t FModulesCapacity = 0;
};

// The one application of the library: null before start-up and after unload.
TEDBExternalModuleApplication *ModuleApplication();
// Library start-up and shut-down of the module interface (load/unload).
void StartModuleApplication();
void StopModuleApplication();

TEDBExternalModule *FindGlobalModule(const std::string &name);
// `base`, or `base_1`, `base_2`, ... : the first name no open instance bears.
std::string UniqueInstanceName(const std::string &base);

}  // namespace pw::module
