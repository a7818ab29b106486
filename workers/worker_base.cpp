/*
 * Static path helpers; FileNameOf splits only at the last '/', so "/dir/" gives "".
 */
#include "workers/worker_base.h"

#include "workers/settings_file_name.h"

namespace pw::workers {

std::string TyxExternalModule::SettingsFileName() { return workers::SettingsFileName(); }

std::string TyxExternalModule::FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace pw::workers
