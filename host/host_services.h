// A host callback for command-line hosts: answers the two paths (codes 1 and
// 2) from its settings, shows progress (3) and status and log messages (4, 5)
// on standard error. Safe to call from several threads at once (it only
// reads its settings and writes whole lines).
#pragma once

#include <cstdint>
#include <string>

namespace pw::host {

struct HostServices {
  std::string configPath;
  std::string tempTablesPath;

  static void Callback(void *context, int32_t code, intptr_t param1, int32_t *param2);
};

}  // namespace pw::host
