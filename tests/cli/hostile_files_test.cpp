// Settings files that are not what they should be: a FIFO, a device, a
// folder, one too large, one that is not text or not an INI file, one
// behind a symbolic link. Each call ends at once with a message that names
// the file and the reason, and a write goes through a link, not over it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.h"

namespace pw {
namespace {

// Each case builds one kind of bad settings object at its own path, points the command at it
// through POSTWRIGHT_SETTINGS_FILE, and expects exit code 1 with both that path and the case's
// reason on stderr.
TEST(HostileFiles, SettingsFilesThatAreNotPlainTextAreRefusedWithTheirReason) {
  const std::string dir = test::TempDir("hostile-settings");
  // send runs the Postwright routine and save runs SaveEmailSettings; a case's saving flag picks
  // between them, so the same kind of file is met both when settings are only read and when they
  // are written.
  const std::string send[] = {"call", "Postwright", "To=a@example.com", "Subject=s", "Body=b", "Attachments="};
  const std::string save[] = {"call", "SaveEmailSettings", "Host=h", "Password=p", "FromAddress=a@example.com", "Port=25"};
  // In the table, 2 << 20 is 2,097,152 bytes, twice the 1 MiB limit the reason names. The
  // /dev/zero case expects "character device", so the file type is judged after the link is
  // followed. The binary bytes are built with an explicit length of 7 because they hold a NUL, at
  // which a plain C-string constructor would stop.
  const struct {
    const char *name;
    // make creates the object at a path that does not exist yet, before the command runs.
    std::function<void(const std::string &path)> make;
    bool saving;
    std::string says;
  } cases[] = {
      {"a FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, false, "cannot be used: it is a FIFO, not a regular file"},
      {"a link to /dev/zero", [](const std::string &p) { std::filesystem::create_symlink("/dev/zero", p); }, false,
       "cannot be used: it is a character device, not a regular file"},
      {"a folder", [](const std::string &p) { std::filesystem::create_directory(p); }, false, "it is a folder"},
      {"2 MiB", [](const std::string &p) { std::ofstream(p) << std::string(2 << 20, 'x'); }, false, "it is larger than 1 MiB"},
      {"a FIFO, saving", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, true, "it is a FIFO, not a regular file"},
      {"binary garbage, saving", [](const std::string &p) { std::ofstream(p) << std::string("\x7f" "ELF\0\x01\x02", 7); },
       true, "it is not text (it holds NUL bytes)"},
      {"an unclosed section, saving", [](const std::string &p) { std::ofstream(p) << "[Postwright Properties\nHost=x\n"; },
       true, "line 1 opens a section it does not close"},
  };
  // n numbers the paths 0.ini, 1.ini and so on, so no case finds an object left by an earlier one
  // in the shared folder.
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + std::to_string(n++) + ".ini";
    c.make(path);
    std::vector<std::string> args;
    // The ternary yields a temporary vector, and the range-for keeps that temporary alive for the
    // whole loop.
    for (const auto &a : c.saving ? std::vector<std::string>(std::begin(save), std::end(save))
                                  : std::vector<std::string>(std::begin(send), std::end(send)))
      args.push_back(a);
    const auto r = test::RunPostwright(args, {"POSTWRIGHT_SETTINGS_FILE=" + path});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // Both the path and the reason are required, so a message that names only one of them fails.
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// The command is given the link's path. Afterwards the link must still be a link, and its target
// must hold the new Host beside the comment and key it already had, so the file is edited through
// the link in place, not replaced.
TEST(HostileFiles, SavingThroughASymbolicLinkWritesItsTarget) {
  const std::string dir = test::TempDir("hostile-link");
  std::filesystem::create_directory(dir + "/real");
  std::ofstream(dir + "/real/postwright.ini") << "; kept\n[Postwright Properties]\nReadTimeout=5000\n";
  // The relative target "real/postwright.ini" resolves against the link's own folder, dir.
  std::filesystem::create_symlink("real/postwright.ini", dir + "/link.ini");
  const auto r = test::RunPostwright({"call", "SaveEmailSettings", "Host=smtp.example.com", "Password=p",
                                      "FromAddress=a@example.com", "Port=587"},
                                     {"POSTWRIGHT_SETTINGS_FILE=" + dir + "/link.ini"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // This would be false if the save had put a regular file where the link was.
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.ini"));
  std::ifstream in(dir + "/real/postwright.ini");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("Host=smtp.example.com"), std::string::npos) << text;
  EXPECT_NE(text.find("ReadTimeout=5000"), std::string::npos) << text;
  EXPECT_NE(text.find("; kept"), std::string::npos) << text;
}

}  // namespace
}  // namespace pw
