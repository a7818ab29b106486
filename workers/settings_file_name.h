// Where the settings file lives: beside the host executable, named after it
// with the extension ".ini" (POSTWRIGHT_SETTINGS_FILE names it instead).
#pragma once

#include <string>

namespace pw::workers {

// The full path; creates the file's folder when neither file nor folder
// exists (ignoring failure). The file itself is never created here.
std::string SettingsFileName();

// The settings-file path for an executable path, without touching the disk.
std::string SettingsFileNameFor(const std::string &executablePath);

}  // namespace pw::workers
