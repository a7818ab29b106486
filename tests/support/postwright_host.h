// Drives libpostwright.so the way a database server does: dlopen, validate,
// callback, open an instance, call routines with real parameter buffers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_params.h"
#include "host/host_services.h"
#include "host/module_library.h"

namespace pw::test {

struct RoutineResult {
  bool ok = false;
  std::string error;
  std::optional<std::string> result;  // "Result", null when the routine left it so
};

// Name (or "Name:type" to send another type than the routine declares) and
// value (nullopt for NULL).
using Arguments = std::vector<std::pair<std::string, std::optional<std::string>>>;

class PostwrightHost {
 public:
  // `keepGoing` answers the routine's progress reports (unset: always go on).
  explicit PostwrightHost(std::function<bool(int32_t percentDone)> keepGoing = {});
  RoutineResult Call(const std::string &routine, const Arguments &arguments) const;

 private:
  host::HostServices services_;
  host::ModuleLibrary library_;
  host::ModuleInstance instance_;
};

}  // namespace pw::test
