/*
 * Builds the settings-file path from POSTWRIGHT_SETTINGS_FILE or from the running executable, and
 * prepares its folder.
 */
#include "workers/settings_file_name.h"

#include <cstdlib>
#include <filesystem>

namespace pw::workers {

namespace fs = std::filesystem;

std::string SettingsFileNameFor(const std::string &executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  // A path with no '/' gets the folder "./".
  const std::string folder = slash == std::string::npos ? "./" : executablePath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // The cut is made only within the file name, so "/opt/db/server" simply gains ".ini".
  if (dot != std::string::npos) name.resize(dot);
  return folder + name + ".ini";
}

std::string SettingsFileName() {
  std::string path;
  if (const char *configured = std::getenv("POSTWRIGHT_SETTINGS_FILE"); configured && *configured) {
    path = configured;
  } else {
    std::error_code error;
    // If the link cannot be read, the path is empty and the result is "./.ini".
    path = SettingsFileNameFor(fs::read_symlink("/proc/self/exe", error).string());
  }
  std::error_code ignored;
  const fs::path folder = fs::path(path).parent_path();
  // The folder is created only when neither the file nor the folder exists, and errors are
  // ignored.
  if (!fs::exists(path, ignored) && !folder.empty() && !fs::exists(folder, ignored))
    fs::create_directories(folder, ignored);
  return path;
}

}  // namespace pw::workers
