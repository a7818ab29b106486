// The SMTP conversation on the wire, as the server saw it.
#include <gtest/gtest.h>

#include "platform/smtp/smtp_client.h"
#include "platform/smtp/smtp_error.h"
#include "tests/support/smtp_test_server.h"

namespace pw::smtp {
namespace {

using test::SmtpServerConfig;
using test::SmtpTestServer;

void WriteHello(const smtp::ChunkSink &sink) { sink("Subject: t\r\n\r\n..dot\r\nend\r\n"); }

std::vector<std::string> Verbs(const SmtpTestServer &server) {
  std::vector<std::string> verbs;
  for (const auto &line : server.Commands()) verbs.push_back(line.substr(0, line.find(' ')));
  return verbs;
}

TEST(SmtpClient, StartTlsLoginAndTwoMessagesOnOneConnection) {
  SmtpTestServer server({});
  SmtpClient client;
  client.Connect("localhost", server.Port(), TlsMode::Explicit, {});
  client.StartTls();
  client.AuthLogin("sender@example.com", "s3cret");
  client.Send("sender@example.com", {"a@example.com", "b@example.com"}, WriteHello);
  client.Send("sender@example.com", {"c@example.com"}, WriteHello);
  client.Quit();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(Verbs(server), (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH", "(credentials", "MAIL", "RCPT",
                                                     "RCPT", "DATA", "MAIL", "RCPT", "DATA", "QUIT"}));
  ASSERT_EQ(server.Mails().size(), 2u);
  EXPECT_EQ(server.Mails()[0].data, "Subject: t\r\n\r\n.dot\r\nend\r\n");
  EXPECT_EQ(server.Connections(), 1);
}

TEST(SmtpClient, ARefusedRecipientResetsSoTheConnectionCarriesTheNextMessage) {
  SmtpServerConfig config;
  config.tls = SmtpServerConfig::Tls::None;
  config.rejectRecipients = {"bad@example.com"};
  SmtpTestServer server(config);
  SmtpClient client;
  client.Connect("127.0.0.1", server.Port(), TlsMode::None, {});
  try {
    client.Send("s@example.com", {"bad@example.com"}, WriteHello);
    FAIL() << "accepted";
  } catch (const SmtpReplyError &e) {
    EXPECT_EQ(e.Code(), 550);
    EXPECT_STREQ(e.what(), "550 5.1.1 <bad@example.com>: Recipient address rejected");
  }
  client.Send("s@example.com", {"good@example.com"}, WriteHello);
  EXPECT_EQ(server.Mails().size(), 1u);
  EXPECT_EQ(Verbs(server)[3], "RSET");
}

TEST(SmtpClient, RefusesInjectedEnvelopesAndCredentialsInClear) {
  SmtpServerConfig config;
  config.tls = SmtpServerConfig::Tls::None;
  SmtpTestServer server(config);
  SmtpClient client;
  client.Connect("localhost", server.Port(), TlsMode::None, {});
  for (const char *from : {"a@example.com>\r\nRCPT TO:<victim@example.com", "a@example.com\nDATA", "<a@example.com>"})
    EXPECT_THROW(client.Send(from, {"b@example.com"}, WriteHello), SmtpError) << from;
  EXPECT_THROW(client.Send("a@example.com", {"b@example.com>\r\nRCPT TO:<c@example.com"}, WriteHello), SmtpError);
  EXPECT_THROW(client.AuthLogin("user", "password"), SmtpError);
  EXPECT_EQ(Verbs(server), (std::vector<std::string>{"EHLO"}));
  EXPECT_FALSE(server.CredentialsSeenInClear());
}

TEST(SmtpClient, UnreachableServerNamesThePeer) {
  SmtpClient client;
  try {
    client.Connect("127.0.0.1", 1, TlsMode::None, {});
    FAIL() << "connected";
  } catch (const SmtpError &e) {
    EXPECT_STREQ(e.what(), "could not connect to 127.0.0.1:1: Connection refused");
  }
}

}  // namespace
}  // namespace pw::smtp
