// Registry connection settings of a system, against a fresh registry store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/registry/registry.h"
#include "tests/support/process.h"
#include "workers/sys_reg_settings.h"

namespace pw::workers {
namespace {

using registry::ValueType;

// Gives each test its own registry store in a temporary folder, named by the POSTWRIGHT_REGISTRY
// environment variable, and a helper that opens a system's key under kSystemsKey.
class SysRegSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store in a folder of its own, so the escape check below sees only this test.
    root_ = test::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/store";
    // The overwrite flag 1 replaces any store path left by an earlier test in the same process.
    setenv("POSTWRIGHT_REGISTRY", root_.c_str(), 1);
  }
  // Opens the key, creating it when missing; a failed open is recorded as a test failure, but the
  // handle is still returned.
  registry::Registry Key(const std::string &system) {
    registry::Registry reg;
    EXPECT_TRUE(reg.OpenKey(kSystemsKey + system, true));
    return reg;
  }
  std::string root_;
};

// "Main" is 4 UTF-16 units long, so DBP is scrambled with key 4, the same key the settings derive
// from the title. RemoteIP comes back with its blanks because it is stored untrimmed.
TEST_F(SysRegSettings, ReadsEveryValueWhenDatabasePathIsSet) {
  auto reg = Key("Main");
  reg.WriteString("DatabasePath", "/srv/db");
  reg.WriteString("DatabaseName", "Sales");
  reg.WriteString("Signature", "sig1", ValueType::ExpandSz);
  reg.WriteInteger("Port", 4000);
  reg.WriteString("RemoteIP", " 10.0.0.1 ");
  reg.WriteString("DBP", EncryptStr("pa55", 4));
  const TyxSysRegSettings s("Main");
  EXPECT_EQ(s.MainRegistryKey, "SOFTWARE\\Velmora\\Main");
  EXPECT_EQ(s.LocalPath, "/srv/db");
  EXPECT_EQ(s.DatabaseName, "Sales");
  EXPECT_EQ(s.Signature, "sig1");
  EXPECT_EQ(s.Port, 4000);
  EXPECT_EQ(s.RemoteIP, " 10.0.0.1 ");
  EXPECT_EQ(s.DatabasePassword, "pa55");
}

// When DatabasePath is empty, every field keeps its default, including Port 0. When a path is set,
// a blank signature and a port stored as text fall back to kDefaultSignature and 12010, and a DBP
// that is not hex reads as "".
TEST_F(SysRegSettings, DefaultsAndGating) {
  struct Case {
    const char *what;
    std::vector<registry::Value> values;
    std::string signature;
    int32_t port;
    std::string name;
    std::string password;
  };
  // Builds a string-typed value. Since the text passes through a const char *, "ab\0cd" reaches
  // the store as "ab".
  const auto sz = [](const char *n, const char *v) { return registry::Value{n, ValueType::Sz, v, 0}; };
  const Case cases[] = {
      {"no values at all", {}, "", 0, "", ""},
      {"empty path reads nothing more", {sz("DatabasePath", ""), sz("DatabaseName", "X"), sz("DBP", "61F21B")}, "", 0, "", ""},
      {"blank signature", {sz("DatabasePath", "/p"), sz("Signature", "   ")}, kDefaultSignature, 12010, "", ""},
      {"port as text", {sz("DatabasePath", "/p"), sz("Port", "4000")}, kDefaultSignature, 12010, "", ""},
      {"malformed DBP", {sz("DatabasePath", "/p"), sz("DBP", "XYZ1")}, kDefaultSignature, 12010, "", ""},
      {"name ends at NUL", {sz("DatabasePath", "/p"), sz("DatabaseName", std::string("ab\0cd", 5).c_str())}, kDefaultSignature, 12010, "ab", ""},
  };
  // Each case writes under its own system name (Sys0, Sys1, and so on), so no case sees another
  // case's values.
  int n = 0;
  for (const auto &c : cases) {
    const std::string system = "Sys" + std::to_string(n++);
    auto reg = Key(system);
    for (const auto &v : c.values) reg.WriteString(v.name, v.text, v.type);
    const TyxSysRegSettings s(system);
    EXPECT_EQ(s.Signature, c.signature) << c.what;
    EXPECT_EQ(s.Port, c.port) << c.what;
    EXPECT_EQ(s.DatabaseName, c.name) << c.what;
    EXPECT_EQ(s.DatabasePassword, c.password) << c.what;
  }
}

// Reading creates the missing key. The empty DatabasePath stops the read before Port, so Port
// stays 0 rather than 12010.
TEST_F(SysRegSettings, MissingKeyIsCreatedEmpty) {
  const TyxSysRegSettings s("Fresh");
  EXPECT_TRUE(s.LocalPath.empty());
  EXPECT_EQ(s.Port, 0);
  EXPECT_TRUE(registry::Registry().KeyExists("software\\velmora\\fresh"));  // names ignore case
}

// A backslash in the title selects a nested key. The walk of the store's parent folder checks, as
// a prefix test, that every entry lies inside root_.
TEST_F(SysRegSettings, BackslashesLeadIntoDeeperKeysAndNothingLeavesTheStore) {
  Key("Main\\Test").WriteString("DatabasePath", "/deep");
  EXPECT_EQ(TyxSysRegSettings("Main\\Test").LocalPath, "/deep");
  for (const char *hostile : {"..\\..\\x", "a/b", "..", "x\\\\y", "."}) {
    const TyxSysRegSettings s(hostile);
    EXPECT_TRUE(s.LocalPath.empty()) << hostile;
  }
  for (const auto &entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root_).parent_path()))
    EXPECT_EQ(entry.path().string().rfind(root_, 0), 0u) << entry.path() << " escaped the store";
}

// DatabasePath is set so the read gets past the gate, and DatabaseName is then found stored as an
// integer.
TEST_F(SysRegSettings, AStringValueOfAnotherTypeRaises) {
  auto reg = Key("Typed");
  reg.WriteString("DatabasePath", "/p");
  reg.WriteInteger("DatabaseName", 7);
  try {
    TyxSysRegSettings s("Typed");
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'DatabaseName'");
  }
}

}  // namespace
}  // namespace pw::workers
