// The registry and settings commands, end to end on a fresh store.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/process.h"
#include "workers/sys_reg_settings.h"

namespace pw {
namespace {

class AdminCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = test::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    registry_ = dir + "/registry";
    settings_ = dir + "/host.ini";
    env_ = {"POSTWRIGHT_REGISTRY=" + registry_, "POSTWRIGHT_SETTINGS_FILE=" + settings_};
  }
  test::ProcessResult Pw(std::vector<std::string> args, const std::string &input = "") {
    args.insert(args.begin(), test::PostwrightExe());
    return test::Run(args, input, env_);
  }
  std::string registry_, settings_;
  std::vector<std::string> env_;
};

TEST_F(AdminCommands, RegistryValuesRoundTripAndThePasswordIsNeverShown) {
  EXPECT_EQ(Pw({"registry", "set", "Main", "DatabasePath", "/srv/db"}).exitCode, 0);
  EXPECT_EQ(Pw({"registry", "set", "Main", "Port", "4000", "--type", "dword"}).exitCode, 0);
  EXPECT_EQ(Pw({"registry", "set-password", "Main"}, "s3cret pass\n").exitCode, 0);
  EXPECT_EQ(Pw({"registry", "get", "main", "port"}).out, "4000\n");
  const auto list = Pw({"registry", "list", "Main"});
  EXPECT_EQ(list.out, "DatabasePath\tREG_SZ\t/srv/db\nPort\tREG_DWORD\t4000\nDBP\tREG_SZ\t********\n");

  setenv("POSTWRIGHT_REGISTRY", registry_.c_str(), 1);
  EXPECT_EQ(workers::TyxSysRegSettings("Main").DatabasePassword, "s3cret pass");

  EXPECT_EQ(Pw({"registry", "delete", "Main", "Port"}).exitCode, 0);
  EXPECT_EQ(Pw({"registry", "get", "Main", "Port"}).exitCode, 1);
  EXPECT_EQ(Pw({"registry", "delete", "Main"}).exitCode, 0);
  EXPECT_EQ(Pw({"registry", "list", "Main"}).exitCode, 1);
}

TEST_F(AdminCommands, BadInputIsRefusedWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"registry", "set", "..\\x", "A", "b"},
      {"registry", "set", "a/b", "A", "b"},
      {"registry", "set", "Main", "Port", "many", "--type", "dword"},
      {"registry", "set", "Main", "Port", "1", "--type", "qword"},
  };
  for (const auto &args : cases) {
    const auto r = Pw(args);
    EXPECT_EQ(r.exitCode, 2) << args[2] << " " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(AdminCommands, SettingsShowHidesThePassword) {
  std::ofstream(settings_) << "[Postwright Properties]\nFromAddress=a@example.com\nPassword=61F21B\nPort=587\n";
  const auto r = Pw({"settings", "show"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "settings file: " + settings_ +
                       "\n[Postwright Properties]\nFromAddress=a@example.com\nPassword=********\nPort=587\n");
}

}  // namespace
}  // namespace pw
