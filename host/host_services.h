// A host callback for command-line hosts: answers the two paths (codes 1 and
// 2) from its settings, shows progress (3) and log messages (5) on standard
// error. Status messages (4) go there too, or, with `keepStatus`, are kept
// for the host to show after the routine's output. Safe to call from several
// threads at once (it writes whole lines; kept messages are guarded).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace pw::host {

struct HostServices {
  std::string configPath;
  std::string tempTablesPath;
  bool keepStatus = false;

  // The status messages kept so far, taken out.
  std::vector<std::string> TakeStatusMessages();

  static void Callback(void *context, int32_t code, intptr_t param1, int32_t *param2);

 private:
  std::mutex mutex_;
  std::vector<std::string> kept_;
};

}  // namespace pw::host
