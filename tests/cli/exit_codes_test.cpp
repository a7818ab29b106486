// What `postwright call` tells a script: one exit code per kind of failure,
// a one-line diagnosis on standard error, the Result unchanged on standard
// output. Against real servers on loopback.
#include <gtest/gtest.h>

#include "tests/cli/isolated_command.h"
#include "tests/support/process.h"
#include "tests/support/smtp_test_server.h"

namespace pw {
namespace {

using test::SmtpServerConfig;
using test::SmtpTestServer;

using ExitCodes = test::IsolatedCommand;

TEST_F(ExitCodes, EachKindOfFailureHasItsOwnCode) {
  SmtpServerConfig untrusted;
  untrusted.certificate = "untrusted";
  SmtpServerConfig refusing;
  refusing.rejectRecipients = {"to@example.com"};
  SmtpServerConfig deferring;
  deferring.deferRecipients = {"to@example.com"};
  struct Case {
    const char *name;
    std::optional<SmtpServerConfig> server;  // none: nothing listens
    std::string host;
    std::string password;
    int code;
    std::string diagnosis;  // what the one line on standard error holds
  };
  const Case cases[] = {
      {"no account", std::nullopt, "", "", 78, "Postwright: no account or bad configuration: no SMTP account is stored"},
      {"an untrusted CA", untrusted, "localhost", "s3cret", 78,
       "Postwright: no account or bad configuration: TLS handshake with localhost:"},
      {"535", SmtpServerConfig{}, "localhost", "wrong", 77,
       "Postwright: authentication refused: 535 5.7.8 Authentication credentials invalid"},
      {"connection refused", std::nullopt, "127.0.0.1", "s3cret", 69,
       "Postwright: server unreachable: could not connect to 127.0.0.1:1: Connection refused"},
      {"550", refusing, "localhost", "s3cret", 1, "Postwright: failed: 550 5.1.1 <to@example.com>"},
      {"451", deferring, "localhost", "s3cret", 75, "Postwright: temporary failure: 451 4.3.0 <to@example.com>"},
      {"an unknown host", std::nullopt, "mail.invalid", "s3cret", 69,
       "Postwright: server unreachable: could not resolve the mail server mail.invalid"},
      {"delivered", SmtpServerConfig{}, "localhost", "s3cret", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir_ + "/server.ini").c_str());
    std::unique_ptr<SmtpTestServer> server;
    if (c.server) server = std::make_unique<SmtpTestServer>(*c.server);
    if (!c.host.empty()) Store(c.host, server ? server->Port() : 1, c.password);
    const auto r = Pw({"call", "Postwright", "To=to@example.com", "Subject=Hi", "Body=Hello", "Attachments="});
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find("postwright: " + c.diagnosis), std::string::npos) << r.err;
    }
    if (c.code != 1 && c.code != 75) {  // the routine returned its Result: unchanged, on standard output
      EXPECT_EQ(r.out.rfind("Loading email settings from: ", 0), 0u) << r.out;
    }
  }
}

// The library's load and unload lines are a debugger's output: only on request.
TEST_F(ExitCodes, DebuggerLinesOnlyWithPostwrightDebug) {
  std::vector<std::string> environment = env_;
  environment.push_back("POSTWRIGHT_DEBUG=1");
  const auto r = test::RunPostwright({"call", "SaveEmailSettings", "Host=h", "Password=p", "FromAddress=a@b.c", "Port=25"},
                                     environment);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "uEDBExternalModules Initialization\nuEDBExternalModules Finalization\n");
}

}  // namespace
}  // namespace pw
