// The direct sender against a real SMTP server on loopback: what arrives,
// what the log says, and how each fault ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mail/email_settings.h"
#include "mail/simple_email_sender.h"
#include "platform/ini/ini_file.h"
#include "platform/smtp/smtp_error.h"
#include "tests/support/mail_parser.h"
#include "tests/support/process.h"
#include "tests/support/smtp_test_server.h"
#include "workers/credential_scrambler.h"

namespace pw::mail {
namespace {

using test::SmtpServerConfig;
using test::SmtpTestServer;

// Gives each test its own temporary directory and settings file, and points
// POSTWRIGHT_SETTINGS_FILE at that file. The read timeout is set to 1500 ms there, which the
// "never answers" case later expects in its error.
class SimpleEmailSender : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings_ = dir_ + "/host.ini";
    // The final argument 1 replaces any value left over from an earlier test in the same process.
    setenv("POSTWRIGHT_SETTINGS_FILE", settings_.c_str(), 1);
    ini::IniFile(settings_).WriteInteger(kSettingsSection, settings_key::kReadTimeout, 1500);
  }
  // Unsetting the variable keeps later tests in this process from reading this test's file.
  void TearDown() override { unsetenv("POSTWRIGHT_SETTINGS_FILE"); }

  // Stores the account the way "SaveEmailSettings" does, for `port`.
  void StoreAccount(uint16_t port, const std::string &password = "s3cret") {
    // This sender is used only to write the account into the file named by
    // POSTWRIGHT_SETTINGS_FILE.
    TyxSimpleEmailSender saver("", "", "", 587);
    saver.FromAddress = "sender@example.com";
    saver.Host = "localhost";
    saver.Password = password;
    saver.Port = port;
    saver.SaveEmailSettings();
  }

  std::string dir_;
  std::string settings_;
};

// Three attachment names are given: a plain one, a quoted one with a blank, and one for a file
// that does not exist.
TEST_F(SimpleEmailSender, SendsAttachmentsOverStartTlsAndLogsEveryPiece) {
  SmtpTestServer server({});
  StoreAccount(server.Port());
  std::ofstream(dir_ + "/report.txt") << "quarterly numbers\n";
  std::ofstream(dir_ + "/my notes.txt") << "remember the milk\n";

  std::string log;
  {
    TyxSimpleEmailSender sender("", "", "", 587);
    sender.LoadEmailSettings();
    sender.ToAddress = "Boss <boss@example.com>, team@example.com";
    sender.EmailSubject = "Numbers";
    sender.EmailBody = "Here they are.";
    // The quotes keep "my notes.txt" as one name despite its blank. missing.pdf gets no log entry;
    // the body receives a not-found notice instead.
    sender.EmailAttachments = dir_ + "/report.txt, \"" + dir_ + "/my notes.txt\", " + dir_ + "/missing.pdf";
    EXPECT_TRUE(sender.Execute());
    log = sender.LogMessage();
  }
  // The log joins its pieces with " \r". Only the two files that exist are logged as added.
  EXPECT_EQ(log, "Loading email settings from: " + settings_ +
                     " Connecting SMTP for email transfer. \r"
                     "Attachment Added: report.txt \r"
                     "Attachment Added: my notes.txt \r"
                     "Email \"Numbers\" sent successfully.  \r");

  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].overTls);
  EXPECT_EQ(mails[0].from, "sender@example.com");
  // Both recipients are taken from one To string: the angle brackets are stripped from the named
  // one.
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"boss@example.com", "team@example.com"}));
  const auto mail = test::ParseMail(mails[0].data);
  EXPECT_EQ(mail.contentType, "multipart/mixed");
  ASSERT_EQ(mail.parts.size(), 3u);
  // The body is followed by a blank line and then the notice for the missing file, with its full
  // path in quotes.
  EXPECT_EQ(mail.parts[0].decoded, "Here they are.\r\n\r\nUNABLE TO ADD ATTACHMENT: \"" + dir_ +
                                       "/missing.pdf\" FILE NOT FOUND \r\n");
  EXPECT_EQ(mail.parts[1].fileName, "report.txt");
  EXPECT_EQ(mail.parts[1].decoded, "quarterly numbers\n");
  EXPECT_EQ(mail.parts[2].fileName, "my notes.txt");
  EXPECT_EQ(mail.parts[2].decoded, "remember the milk\n");
  EXPECT_FALSE(server.CredentialsSeenInClear());
  EXPECT_EQ(server.Quits(), 0) << "after a sent e-mail the connection closes without QUIT";
}

// The constructor gets port 465 and the server uses implicit TLS. An attachment list of blanks
// alone yields no attachments, so the message stays a single text/plain part.
TEST_F(SimpleEmailSender, ImplicitTlsOn465AndPlainSinglePartWithoutAttachments) {
  SmtpServerConfig config;
  config.tls = SmtpServerConfig::Tls::Implicit;
  SmtpTestServer server(config);
  StoreAccount(server.Port());
  TyxSimpleEmailSender sender("", "", "", 465);
  sender.LoadEmailSettings();
  sender.ToAddress = "a@example.com";
  sender.EmailSubject = "Hi";
  sender.EmailBody = "Plain.";
  sender.EmailAttachments = "   ";
  EXPECT_TRUE(sender.Execute());
  ASSERT_EQ(server.Mails().size(), 1u);
  const auto mail = test::ParseMail(server.Mails()[0].data);
  EXPECT_EQ(mail.contentType, "text/plain");
  EXPECT_EQ(mail.parts[0].decoded, "Plain.\r\n");
}

// Each case makes a connection-time fault. The sender must return false, log the server's or the
// library's reason between a fixed head and tail, send no mail, and never show the password
// unencrypted.
TEST_F(SimpleEmailSender, ConnectionFaultsAreLoggedAndNoCredentialCrossesInClear) {
  struct Case {
    const char *what;
    SmtpServerConfig config;
    std::string password;
    std::string error;  // part of the logged error
  };
  // Each config changes one thing from the default server, and that change is the fault its case
  // tests.
  SmtpServerConfig noStartTls, noLogin, wrongHost, untrusted, oldTls, silent;
  noStartTls.offerStartTls = false;
  noLogin.offerAuthLogin = false;
  wrongHost.certificate = "wrong-host";
  untrusted.certificate = "untrusted";
  oldTls.allowTls11Only = true;
  silent.neverAnswer = true;
  const Case cases[] = {
      {"no STARTTLS", noStartTls, "s3cret", "does not offer STARTTLS"},
      {"no AUTH LOGIN", noLogin, "s3cret", "does not offer AUTH LOGIN"},
      {"wrong password", {}, "wrong", "535 5.7.8 Authentication credentials invalid"},
      {"certificate for another host", wrongHost, "s3cret", "certificate verify failed"},
      {"untrusted CA", untrusted, "s3cret", "certificate verify failed"},
      {"TLS 1.1 only", oldTls, "s3cret", "TLS handshake with localhost"},
      {"never answers", silent, "s3cret", "timed out after 1500 ms waiting for the server's reply"},
  };
  for (const auto &c : cases) {
    SmtpTestServer server(c.config);
    // A fresh server gets a fresh port, so the account is stored again for every case. The
    // password differs only in the wrong-password case.
    StoreAccount(server.Port(), c.password);
    std::string log;
    {
      TyxSimpleEmailSender sender("", "", "", 587);
      sender.LoadEmailSettings();
      sender.ToAddress = "a@example.com";
      sender.EmailSubject = "S";
      EXPECT_FALSE(sender.Execute()) << c.what;
      log = sender.LogMessage();
    }
    // After the connection attempt the log shows "Error: \r", then the reason, then the fixed
    // tail.
    const std::string head = "Loading email settings from: " + settings_ + " Connecting SMTP for email transfer. \rError: \r";
    const std::string tail = " \rUnable to continue, connection to email server failed.  \r";
    EXPECT_EQ(log.substr(0, head.size()), head) << c.what;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << c.what;
    // Only a piece of the reason is checked, because the rest of the text comes from the server or
    // from the TLS library.
    EXPECT_NE(log.find(c.error), std::string::npos) << c.what << ": " << log;
    EXPECT_FALSE(server.CredentialsSeenInClear()) << c.what;
    EXPECT_TRUE(server.Mails().empty()) << c.what;
  }
}

// Refusals after a successful login do not end in a false return: Execute throws an SmtpError that
// carries the server's reply.
TEST_F(SimpleEmailSender, RefusalsWhileSendingFailWithTheServersReply) {
  struct Case {
    const char *what;
    SmtpServerConfig config;
    std::string error;
  };
  SmtpServerConfig rcpt, data, drop;
  rcpt.rejectRecipients = {"x@example.com"};
  data.rejectData = true;
  drop.dropAfterMail = true;
  const Case cases[] = {
      {"RCPT refused", rcpt, "550 5.1.1 <x@example.com>: Recipient address rejected"},
      {"DATA refused", data, "554 5.7.1 Message rejected by policy"},
      {"dropped after MAIL", drop, "closed the connection"},
  };
  for (const auto &c : cases) {
    SmtpTestServer server(c.config);
    StoreAccount(server.Port());
    {
      TyxSimpleEmailSender sender("", "", "", 587);
      sender.LoadEmailSettings();
      sender.ToAddress = "x@example.com";
      try {
        sender.Execute();
        ADD_FAILURE() << c.what << ": no error";
      } catch (const smtp::SmtpError &e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
      }
    }
    EXPECT_TRUE(server.Mails().empty());
    // A server that dropped the connection cannot count a QUIT. In the other cases exactly one
    // QUIT must arrive, when the sender is destroyed.
    if (!c.config.dropAfterMail) {
      EXPECT_EQ(server.Quits(), 1) << c.what << ": the destructor ends the open connection with QUIT";
    }
  }
}

TEST_F(SimpleEmailSender, MissingDetailsAreLoggedWithoutConnecting) {
  struct Case {
    const char *what;
    bool account;
    std::string to;
    std::string tail;
  };
  const Case cases[] = {
      {"no settings at all", false, "a@example.com", "Unable to continue, no email provider details present. \r"},
      {"no recipient", true, "", "Unable to continue, no email addresses.  \r"},
  };
  for (const auto &c : cases) {
    // Each case starts without a settings file. Port 1 is stored because the sender must stop
    // before it dials.
    std::filesystem::remove(settings_);
    if (c.account) StoreAccount(1);
    TyxSimpleEmailSender sender("", "", "", 587);
    sender.LoadEmailSettings();
    sender.ToAddress = c.to;
    EXPECT_FALSE(sender.Execute());
    // The log ends right after the loading line and the reason, so no connection attempt was
    // logged.
    EXPECT_EQ(sender.LogMessage(), "Loading email settings from: " + settings_ + " " + c.tail) << c.what;
  }
}

// Saves an account with non-ASCII text in the address and the password, then loads it back through
// a second sender.
TEST_F(SimpleEmailSender, SavedAccountLoadsBackAndThePasswordIsStoredScrambled) {
  {
    TyxSimpleEmailSender saver("", "", "", 587);
    saver.FromAddress = "jürgen@example.com";
    saver.Host = "smtp.example.com";
    saver.Password = "pä55 word";
    saver.Port = 2525;
    saver.SaveEmailSettings();
    EXPECT_EQ(saver.LogMessage(), "Email Settings saved to Ini-file: \"" + settings_ + "\". ");
  }
  TyxSimpleEmailSender loader("", "", "", 587);
  loader.LoadEmailSettings();
  EXPECT_EQ(loader.FromAddress, "jürgen@example.com");
  EXPECT_EQ(loader.Host, "smtp.example.com");
  EXPECT_EQ(loader.Password, "pä55 word");
  EXPECT_EQ(loader.Port, 2525);
  std::ifstream in(settings_);
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  // The plain password must not appear in the file. What must appear is "Password=" followed by
  // EncryptStr of the password with 18.
  EXPECT_EQ(file.find("pä55"), std::string::npos);
  EXPECT_NE(file.find("Password=" + workers::EncryptStr("pä55 word", 18)), std::string::npos);
}

// The one test of the rule both senders dial by (DialledPort).
TEST_F(SimpleEmailSender, OnlyTheLow16BitsOfThePortAreDialled) {
  SmtpTestServer server({});
  StoreAccount(server.Port());
  TyxSimpleEmailSender sender("", "", "", 587);
  sender.LoadEmailSettings();
  // The stored value is 65536 above the server's port. If the server is on 2525, the sender holds
  // 68061 and dials 2525, so the mail arrives.
  sender.Port = 65536 + server.Port();
  sender.ToAddress = "a@example.com";
  EXPECT_TRUE(sender.Execute());
  EXPECT_EQ(server.Mails().size(), 1u);
}

}  // namespace
}  // namespace pw::mail
