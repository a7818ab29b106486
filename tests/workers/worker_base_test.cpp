/*
 * Tests the path helpers: the file name after the last '/', the settings-file path derived from an
 * executable path, and that SettingsFileName creates the missing folder but not the file when
 * POSTWRIGHT_SETTINGS_FILE names it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"
#include "workers/settings_file_name.h"
#include "workers/worker_base.h"

namespace pw::workers {
namespace {

// Makes the protected static FileNameOf callable from the tests.
struct Worker : TyxExternalModule {
  using TyxExternalModule::FileNameOf;
};

TEST(WorkerBase, FileNameOfTakesThePartAfterTheLastSlash) {
  // Only '/' splits, so a backslash path comes back whole.
  const std::pair<const char *, const char *> cases[] = {
      {"/dir/report.pdf", "report.pdf"}, {"report.pdf", "report.pdf"}, {"/dir/", ""}, {"C:\\dir\\report.pdf", "C:\\dir\\report.pdf"}};
  for (const auto &[path, name] : cases) EXPECT_EQ(Worker::FileNameOf(path), name) << path;
}

TEST(WorkerBase, SettingsFileIsNamedAfterTheExecutable) {
  // Only the text after the last dot is replaced: "data.server.exe" becomes "data.server.ini".
  const std::pair<const char *, const char *> cases[] = {{"/opt/db/data.server.exe", "/opt/db/data.server.ini"},
                                                         {"/opt/db/server", "/opt/db/server.ini"},
                                                         {"/usr/bin/postwright", "/usr/bin/postwright.ini"}};
  for (const auto &[exe, ini] : cases) EXPECT_EQ(SettingsFileNameFor(exe), ini) << exe;
}

TEST(WorkerBase, SettingsFileFolderIsCreatedButNotTheFile) {
  const std::string path = test::TempDir("settings-name") + "/new/folder/server.ini";
  setenv("POSTWRIGHT_SETTINGS_FILE", path.c_str(), 1);
  EXPECT_EQ(SettingsFileName(), path);
  // Removed so later tests derive the path from the executable again.
  unsetenv("POSTWRIGHT_SETTINGS_FILE");
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace pw::workers
