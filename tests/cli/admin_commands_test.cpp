// The registry and settings commands, end to end on a fresh store.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/process.h"
#include "workers/sys_reg_settings.h"

namespace pw {
namespace {

// Each test gets its own registry and settings file under a temporary folder named after the test,
// so one test's stored values cannot reach another's.
class AdminCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = test::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    registry_ = dir + "/registry";
    settings_ = dir + "/host.ini";
    // Every run of the command gets both paths through POSTWRIGHT_REGISTRY and
    // POSTWRIGHT_SETTINGS_FILE, which send it to this test's store.
    env_ = {"POSTWRIGHT_REGISTRY=" + registry_, "POSTWRIGHT_SETTINGS_FILE=" + settings_};
  }
  // Puts the executable in front, so callers give only the command words; `input` is the text
  // handed to the process, such as the password line that set-password reads.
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
  // The value was stored as "Main"/"Port" but read back as "main"/"port", so key and value names
  // match without regard to case.
  EXPECT_EQ(Pw({"registry", "get", "main", "port"}).out, "4000\n");
  const auto list = Pw({"registry", "list", "Main"});
  // The list keeps the order the values were set in, and the password stored by set-password
  // appears as DBP with its text masked.
  EXPECT_EQ(list.out, "DatabasePath\tREG_SZ\t/srv/db\nPort\tREG_DWORD\t4000\nDBP\tREG_SZ\t********\n");

  // This reads the registry inside the test's own process, not in a child, so that process needs
  // the same variable to find the store; the password, space included, must come back exactly.
  setenv("POSTWRIGHT_REGISTRY", registry_.c_str(), 1);
  EXPECT_EQ(workers::TyxSysRegSettings("Main").DatabasePassword, "s3cret pass");

  // Removing one value makes a later get exit 1, and removing the whole key makes a later list
  // exit 1.
  EXPECT_EQ(Pw({"registry", "delete", "Main", "Port"}).exitCode, 0);
  EXPECT_EQ(Pw({"registry", "get", "Main", "Port"}).exitCode, 1);
  EXPECT_EQ(Pw({"registry", "delete", "Main"}).exitCode, 0);
  EXPECT_EQ(Pw({"registry", "list", "Main"}).exitCode, 1);
}

// Every slip is refused before anything is stored or sent, in one line that
// names what was wrong and says what would be right.
TEST_F(AdminCommands, BadInputIsRefusedWithOneLineThatNamesIt) {
  // The folder is fresh and the file is never created, so queue add must find the attachment
  // missing.
  const std::string missing = test::TempDir("admin-missing") + "/nowhere.pdf";
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"registry", "set", "..\\x", "DatabasePath", "b"}, "cannot be used as a system name"},
      {{"registry", "set", "a/b", "DatabasePath", "b"}, "cannot be used as a system name"},
      {{"registry", "set", "Main", "Port", "many"}, "'many' is not a 32-bit number"},
      {{"registry", "set", "Main", "Port", "1", "--type", "sz"}, "Port is read as dword, not sz"},
      {{"registry", "set", "Main", "Colour", "blue"}, "'Colour' is not a value the module reads"},
      {{"registry", "set", "Main", "DBP", "x"}, "store it with registry set-password"},
      {{"frobnicate"}, "unknown command 'frobnicate' after postwright (one of: call, check,"},
      {{"queue", "lst", "Main"}, "unknown command 'lst' after postwright queue (one of: add, list, show)"},
      {{"settings", "set", "AuthenticationType", "7"}, "AuthenticationType is 0 (no login, plain SMTP), 1 or 2"},
      {{"settings", "set", "ReadTimeout", "-5"}, "ReadTimeout is in milliseconds, from 1 to 3600000, not -5"},
      {{"settings", "set", "DBAdminEmailAddress", "not an address"}, "DBAdminEmailAddress takes one plain address"},
      {{"settings", "set", "Colour", "blue"}, "'Colour' cannot be set here"},
      {{"call", "Postwrite"}, "libpostwright.so offers no routine 'Postwrite'; it offers Postwright, SaveEmailSettings, "
                              "SendSystemEmails"},
      {{"call", "Postwright", "To=a@example.com", "Cc=b@example.com"},
       "Postwright has no parameter 'Cc'; it takes To, Subject, Body, Attachments"},
      {{"call", "Postwright", "To=a@example.com", "Subject=s", "Body=b"},
       "Postwright needs Attachments (it may be empty: Attachments=)"},
      {{"call", "Postwright", "To=用户@例子.广告", "Subject=s", "Body=b", "Attachments="},
       "the value of To holds characters that Windows-1252, the module's code page, cannot carry"},
      {{"call", "SaveEmailSettings", "Host=h", "Password=", "FromAddress=a@example.com", "Port=587"},
       "the Password is empty; add --allow-empty"},
      {{"queue", "add", "Main", "--to", "a@example.com", "--from", "b@example.com", "--subject", "s", "--body", "b",
        "--attach", missing},
       "the attachment '" + missing + "' does not exist; add --allow-missing"},
      {{"queue", "list", "Main", "--limit", "0"}, "--limit"},
  };
  // Each slip must give usage exit code 2 and exactly one line on standard error that holds the
  // expected words.
  for (const auto &c : cases) {
    const auto r = Pw(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.says << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // None of the settings commands above may have created the settings file.
  EXPECT_FALSE(std::ifstream(settings_).good()) << "nothing may have been stored";
  // A password line with nothing on it is refused as a usage error.
  EXPECT_EQ(Pw({"registry", "set-password", "Main"}, "\n").exitCode, 2);
}

TEST_F(AdminCommands, VersionHelpAndUnset) {
  // The version output must begin with "postwright ".
  EXPECT_EQ(Pw({"--version"}).out.rfind("postwright ", 0), 0u);
  const auto help = Pw({"call", "--help"});
  EXPECT_NE(help.out.find("Postwright To=... Subject=... Body=... Attachments=..."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("SendSystemEmails SystemName=..."), std::string::npos);
  // The lower-case name is accepted and shown back under its own spelling, ReadTimeout.
  EXPECT_EQ(Pw({"settings", "set", "readtimeout", "5000"}).exitCode, 0);
  EXPECT_NE(Pw({"settings", "show"}).out.find("ReadTimeout=5000"), std::string::npos);
  EXPECT_EQ(Pw({"settings", "unset", "ReadTimeout"}).exitCode, 0);
  EXPECT_EQ(Pw({"settings", "show"}).out.find("ReadTimeout"), std::string::npos);
  // A second unset finds nothing to remove and exits 1.
  EXPECT_EQ(Pw({"settings", "unset", "ReadTimeout"}).exitCode, 1);
  EXPECT_EQ(Pw({"registry", "set", "Main", "Port", "5432"}).exitCode, 0);  // a DWORD without being told
  EXPECT_EQ(Pw({"registry", "list", "Main"}).out, "Port\tREG_DWORD\t5432\n");
  // --force lets through a value name that the refusal cases reject.
  EXPECT_EQ(Pw({"registry", "set", "Main", "Colour", "blue", "--force"}).exitCode, 0);
}

TEST_F(AdminCommands, SettingsShowHidesThePassword) {
  // The file is written directly, bypassing the commands, so show reads a password it did not
  // store itself.
  std::ofstream(settings_) << "[Postwright Properties]\nFromAddress=a@example.com\nPassword=61F21B\nPort=587\n";
  const auto r = Pw({"settings", "show"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Show names the settings file first, then prints each line as written except the password,
  // which is masked.
  EXPECT_EQ(r.out, "settings file: " + settings_ +
                       "\n[Postwright Properties]\nFromAddress=a@example.com\nPassword=********\nPort=587\n");
}

}  // namespace
}  // namespace pw
