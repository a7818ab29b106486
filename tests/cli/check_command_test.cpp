// `postwright check` against a real server: every step shown, nothing sent
// unless asked, the password never printed, and the exit code of the kind
// of failure.
#include <gtest/gtest.h>

#include "tests/support/mail_parser.h"
#include "tests/cli/isolated_command.h"
#include "tests/support/process.h"
#include "tests/support/smtp_test_server.h"

namespace pw {
namespace {

using test::SmtpServerConfig;
using test::SmtpTestServer;

using CheckCommand = test::IsolatedCommand;

// Checks both stored accounts against one test server, probing the recipient without sending any
// mail.
TEST_F(CheckCommand, WalksBothAccountsAndSendsNothing) {
  SmtpTestServer server({});
  Store("localhost", server.Port(), "s3cret");
  const auto r = Pw({"check", "--rcpt", "boss@example.com"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Each step must appear with its name padded to one column; the TLS step is matched only up to
  // "TLSv1." so any minor version passes.
  for (const char *step : {"resolve      localhost -> 127.0.0.1", "greeting     220 localhost ESMTP test server",
                           "EHLO         250-localhost greets you; STARTTLS PIPELINING AUTH PLAIN LOGIN 8BITMIME",
                           "TLS          TLSv1.", "(password)   235 2.7.0", "RCPT         250 2.1.5 Ok", "RSET", "QUIT"})
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
  EXPECT_NE(r.out.find(", verified"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("warning: AttachmentFolders is not set"), std::string::npos) << r.out;
  // The stored password must never appear in the output.
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_NE(r.out.find("queue sender (SendSystemEmails)"), std::string::npos);
  EXPECT_TRUE(server.Mails().empty());
  // No DATA command may reach the server, and the two connections are one for each account.
  for (const auto &command : server.Commands()) EXPECT_NE(command, "DATA");
  EXPECT_EQ(server.Connections(), 2);

  // With --send-to a mail is really sent, and it goes through the direct account only.
  const auto sent = Pw({"check", "--send-to", "boss@example.com"});
  EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
  ASSERT_EQ(server.Mails().size(), 1u);  // through the direct account only
  EXPECT_EQ(test::ParseMail(server.Mails()[0].data).subject, "Postwright test e-mail");
}

TEST_F(CheckCommand, FailuresEndWithTheirExitCode) {
  SmtpServerConfig refusing;
  refusing.rejectRecipients = {"gone@example.com"};
  SmtpTestServer server(refusing);
  const struct {
    std::string password;
    std::vector<std::string> args;
    int code;
    std::string said;
  } cases[] = {
      {"wrong", {"check"}, 77, "authentication refused: 535 5.7.8"},
      {"s3cret", {"check", "--rcpt", "gone@example.com"}, 1, "failed: 550 5.1.1 <gone@example.com>"},
  };
  // Runs before anything is stored, so it must end with exit code 78 and say that no account is
  // stored.
  const auto none = Pw({"check"});
  EXPECT_EQ(none.exitCode, 78) << none.err;
  EXPECT_NE(none.err.find("no SMTP account is stored"), std::string::npos) << none.err;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.said);
    // Each case replaces the stored account, changing only the password.
    Store("localhost", server.Port(), c.password);
    const auto r = Pw(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find("postwright: direct sender (Postwright): " + c.said), std::string::npos) << r.err;
    // The wrong password must not be echoed to standard output.
    EXPECT_EQ(r.out.find("wrong"), std::string::npos);
  }
}

}  // namespace
}  // namespace pw
