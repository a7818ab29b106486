// The host kit: what a program needs to load libpostwright.so (or any module
// with the same eight exports) and run routines on it.
//
// ModuleLibrary owns the dlopen handle; ModuleInstance owns one open module
// instance and closes it when destroyed. Both raise std::runtime_error with a
// message a person can act on (the dlerror text, the module's error message).
#pragma once

#include <cstdint>
#include <string>

#include "postwright/edbextmodule.h"

namespace pw::host {

class ModuleLibrary {
 public:
  // Loads the library and checks interface version 100 and character set 0.
  explicit ModuleLibrary(const std::string &path);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary &) = delete;
  ModuleLibrary &operator=(const ModuleLibrary &) = delete;

  void SetCallback(void *context, EDBHostCallback callback) const;

  struct Exports {
    decltype(&ValidateEDBModule) validate;
    decltype(&ValidateEDBModuleCharacterSet) validateCharacterSet;
    decltype(&SetEDBModuleCallbackFunction) setCallback;
    decltype(&OpenEDBModule) open;
    decltype(&CallEDBRoutine) call;
    decltype(&GetEDBModuleErrorMsg) errorMsg;
    decltype(&GetEDBOutputParams) outputParams;
    decltype(&CloseEDBModule) close;
  };
  const Exports &Functions() const { return exports_; }

 private:
  void *handle_;
  Exports exports_{};
};

class ModuleInstance {
 public:
  explicit ModuleInstance(const ModuleLibrary &library);
  ~ModuleInstance();
  ModuleInstance(const ModuleInstance &) = delete;
  ModuleInstance &operator=(const ModuleInstance &) = delete;

  struct CallResult {
    bool ok = false;
    std::string output;  // the output buffer, when ok
    std::string error;   // the module's message in UTF-8, when not ok
  };
  // The routine name is UTF-8; it crosses the boundary in Windows-1252.
  CallResult Call(const std::string &routineName, const std::string &inputBuffer) const;
  EDBModuleHandle Handle() const { return handle_; }

 private:
  const ModuleLibrary &library_;
  EDBModuleHandle handle_ = nullptr;
};

// The library installed beside the running program (../lib or the same
// folder), else the build tree's; overridable with POSTWRIGHT_LIB.
std::string DefaultLibraryPath();

}  // namespace pw::host
