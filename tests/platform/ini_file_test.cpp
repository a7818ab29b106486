/*
 * Tests the INI reader and writer: how integers parse, the defaults a missing file gives, the mode
 * of a newly created file, what survives a write, the cap on value length, the text of a failed
 * write, the refusal of line breaks in names and values, and writes from two processes at once.
 * Each test works on its own file in a fresh directory from test::TempDir, so no test depends on
 * another.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/ini/ini_file.h"
#include "tests/support/inputs.h"
#include "tests/support/process.h"

namespace pw::ini {
namespace {

using test::Slurp;

TEST(IniFile, IntegersReadAsDecimalOrHexElseTheDefault) {
  struct Case {
    const char *text;
    bool ok;
    int32_t value;
  };
  // Decimal takes a sign, hex takes a 0x, 0X or $ prefix, and "$FFFFFFFF" reads as -1, so hex
  // gives the 32-bit pattern. Decimal past the int32 range fails, as "2147483648" shows, and so do
  // trailing letters, an empty text or a bare prefix.
  const Case cases[] = {
      {"587", true, 587},          {"-12", true, -12},        {"0x1F", true, 31},
      {"0X1f", true, 31},          {"$FF", true, 255},        {"$FFFFFFFF", true, -1},
      {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},    {"abc", false, 0},         {"", false, 0},
      {"12abc", false, 0},         {"0x", false, 0},          {"$", false, 0},
  };
  for (const auto &c : cases) {
    int32_t value = 0;
    EXPECT_EQ(ParseIniInteger(c.text, value), c.ok) << c.text;
    // On a failed parse the output is not checked, so the test sets no rule for what
    // ParseIniInteger leaves in value.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(IniFile, MissingFileReadsDefaultsAndNewFileIsPrivate) {
  const std::string path = test::TempDir("ini-new") + "/server.ini";
  const IniFile file(path);
  EXPECT_EQ(file.ReadString("S", "Host", "dflt"), "dflt");
  EXPECT_EQ(file.ReadInteger("S", "Port", 587), 587);
  file.WriteString("S", "Host", "smtp.example.com");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The write that creates the file must give it owner-only read and write, with no group or other
  // bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(file.ReadString("s", "HOST", ""), "smtp.example.com");  // names ignore case
}

TEST(IniFile, WritesKeepOtherSectionsKeysAndComments) {
  const std::string path = test::TempDir("ini-keep") + "/server.ini";
  std::ofstream(path) << "; kept comment\n[Other]\nA=1\n\n[Postwright Properties]\nUnknown=x\nPort=25\n";
  const IniFile file(path);
  // The lowercase names still update the existing "Port" of the mixed-case section, so no second
  // section or key appears.
  file.WriteInteger("postwright properties", "port", 2525);
  file.WriteString("Postwright Properties", "Host", "");
  const std::string text = Slurp(path);
  EXPECT_NE(text.find("; kept comment"), std::string::npos);
  EXPECT_NE(text.find("A=1"), std::string::npos);
  EXPECT_NE(text.find("Unknown=x"), std::string::npos);
  EXPECT_EQ(file.ReadInteger("Postwright Properties", "Port", 0), 2525);
  EXPECT_EQ(file.ReadString("Postwright Properties", "Host", "dflt"), "");  // written empty, not removed
}

TEST(IniFile, LongValuesAreCutTo2047Characters) {
  const IniFile file(test::TempDir("ini-long") + "/x.ini");
  // 3000 characters go in and only the first 2047 come back.
  file.WriteString("S", "K", std::string(3000, 'y'));
  EXPECT_EQ(file.ReadString("S", "K", "").size(), 2047u);
}

TEST(IniFile, RefusedWriteNamesTheFile) {
  // The parent folder is never created, so the open fails; the message must start with the "Unable
  // to write to" wrapper followed by the open error.
  const std::string path = test::TempDir("ini-refused") + "/missing-folder/x.ini";
  try {
    IniFile(path).WriteString("S", "K", "v");
    FAIL() << "write succeeded";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to write to " + path + ": could not open " + path + ": No such file", 0), 0u)
        << e.what();
  }
}

TEST(IniFile, AValueWithALineBreakCannotPlantKeys) {
  const std::string path = test::TempDir("ini-inject") + "/x.ini";
  const IniFile file(path);
  file.WriteString("S", "Host", "good.example.com");
  // A \n and a bare \r both count as line breaks; either one, if written, would start a line that
  // reads as a key or a section of its own.
  for (const char *value : {"evil.example.com\nAuthenticationType=0", "evil\r[Other]"}) {
    try {
      file.WriteString("S", "Host", value);
      ADD_FAILURE() << "wrote " << value;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path + ": the value of Host holds a line break");
    }
  }
  // Names are checked as well: a line break in a key is refused, and so is an '=' that would split
  // the key on reading.
  EXPECT_THROW(file.WriteString("S", "Sales\n[Users]", "x.db"), std::runtime_error);
  EXPECT_THROW(file.WriteString("S", "a=b", "x"), std::runtime_error);
  EXPECT_EQ(file.ReadString("S", "Host", ""), "good.example.com");
  // After the refused writes the section still holds only the one good key, so a refused write
  // changes nothing in the file.
  EXPECT_EQ(file.ReadSection("S").size(), 1u);
}

TEST(IniFile, TwoProcessesSavingAtOnceLoseNothing) {
  const std::string path = test::TempDir("ini-race") + "/shared.ini";
  // Each child rewrites its own key 300 times. A save that reads the file, changes one key and
  // writes it back could drop the other process's latest key; the checks below require both keys
  // at 300 and nothing else in the section.
  constexpr int kSaves = 300;
  std::vector<pid_t> children;
  for (const char *key : {"First", "Second"}) {
    const pid_t pid = fork();
    if (pid == 0) {
      const IniFile file(path);
      for (int i = 1; i <= kSaves; ++i) file.WriteInteger("Postwright Properties", key, i);
      // _exit leaves the child without running the inherited atexit handlers or gtest's teardown.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed or ended through an uncaught exception shows up here as an abnormal
    // exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const IniFile file(path);
  EXPECT_EQ(file.ReadInteger("Postwright Properties", "First", 0), kSaves);
  EXPECT_EQ(file.ReadInteger("Postwright Properties", "Second", 0), kSaves);
  EXPECT_EQ(file.ReadSection("Postwright Properties").size(), 2u);
}

}  // namespace
}  // namespace pw::ini
