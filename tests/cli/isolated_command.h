// A fixture for tests that run the postwright command against real servers:
// a settings file and a registry store of the test's own, the test CA
// trusted, and a way to store the SMTP account as an operator would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/smtp_test_server.h"

namespace pw::test {

class IsolatedCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    env_ = {"POSTWRIGHT_SETTINGS_FILE=" + dir_ + "/server.ini", "POSTWRIGHT_REGISTRY=" + dir_ + "/registry"};
    SmtpTestServer::TrustTestCa();
  }

  ProcessResult Pw(std::vector<std::string> args) const { return RunPostwright(std::move(args), env_); }

  // SaveEmailSettings for sender@example.com, which the queue logs in as too.
  void Store(const std::string &host, int port, const std::string &password) const {
    const auto saved = Pw({"call", "SaveEmailSettings", "Host=" + host, "Password=" + password,
                           "FromAddress=sender@example.com", "Port=" + std::to_string(port)});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    ASSERT_EQ(Pw({"settings", "set", "DBAdminEmailAddress", "sender@example.com"}).exitCode, 0);
  }

  std::string dir_;
  std::vector<std::string> env_;
};

}  // namespace pw::test
