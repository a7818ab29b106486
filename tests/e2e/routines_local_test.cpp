// The three routines through dlopen and the exports, with the local engine
// and the in-tree SMTP server. One engine per process: every system here
// lives in one engine catalog, each with a database of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "mail/email_settings.h"
#include "mail/queue_schema.h"
#include "platform/db/engine_catalog.h"
#include "platform/db/sqlite_connection.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "tests/support/mail_parser.h"
#include "tests/support/postwright_host.h"
#include "tests/support/process.h"
#include "tests/support/smtp_test_server.h"
#include "workers/sys_reg_settings.h"

namespace pw {
namespace {

using test::Arguments;
using test::PostwrightHost;
using test::SmtpServerConfig;
using test::SmtpTestServer;

class Routines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = test::TempDir("e2e-local");
    setenv("POSTWRIGHT_REGISTRY", (root_ + "/registry").c_str(), 1);
    db::EngineCatalog(root_ + "/catalog").Create(workers::kDefaultSignature, "adminpw");
  }

  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    settings_ = test::TempDir(name_) + "/server.ini";
    setenv("POSTWRIGHT_SETTINGS_FILE", settings_.c_str(), 1);
  }

  // Stores the SMTP account through the routine itself, plus the queue's login.
  void StoreAccount(const PostwrightHost &host, uint16_t port, int authenticationType = 2) {
    const auto r = host.Call("SaveEmailSettings", {{"Host", "localhost"}, {"Password", "s3cret"},
                                                   {"FromAddress", "sender@example.com"}, {"Port", std::to_string(port)}});
    ASSERT_TRUE(r.ok) << r.error;
    const ini::IniFile file(settings_);
    file.WriteString(mail::kSettingsSection, "DBAdminEmailAddress", "sender@example.com");
    file.WriteInteger(mail::kSettingsSection, "AuthenticationType", authenticationType);
    file.WriteInteger(mail::kSettingsSection, "ReadTimeout", 3000);
  }

  // A system with an application database of its own, named after the test.
  std::unique_ptr<db::SqliteConnection> MakeSystem(const std::string &system) {
    registry::Registry reg;
    EXPECT_TRUE(reg.OpenKey(workers::kSystemsKey + system, true));
    reg.WriteString("DatabasePath", root_ + "/catalog");
    reg.WriteString("DatabaseName", system + "Db");
    reg.WriteString("DBP", workers::EncryptStr("adminpw", workers::ScramblerKeyOf(system)));
    const std::string file = root_ + "/catalog/" + system + ".db";
    db::EngineCatalog(root_ + "/catalog").AddDatabase(system + "Db", file);
    auto connection = std::make_unique<db::SqliteConnection>(file, true);
    mail::CreateApplicationObjects(*connection);
    return connection;
  }

  static std::string Marks(db::DbConnection &db) {
    std::string marks;
    for (const auto &row : db.Query("SELECT ID, StatusID, Sent, Complete, DateSent IS NOT NULL FROM Communications ORDER BY ID").values)
      marks += *row[0] + ":" + *row[1] + *row[2] + *row[3] + *row[4] + " ";
    return marks;
  }

  static std::string root_;
  std::string name_;
  std::string settings_;
};

std::string Routines::root_;

TEST_F(Routines, PostwrightSendsOneEmailAndReturnsItsLog) {
  SmtpTestServer server({});
  const PostwrightHost host;
  StoreAccount(host, server.Port());
  const std::string file = test::TempDir(name_ + "-files") + "/report.txt";
  std::ofstream(file) << "numbers";
  const auto r = host.Call("Postwright", {{"to", "a@example.com"}, {"SUBJECT", "Report"}, {"Body", "See attached."},
                                          {"Attachments", file}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*r.result, "Loading email settings from: " + settings_ +
                           " Connecting SMTP for email transfer. \rAttachment Added: report.txt \r"
                           "Email \"Report\" sent successfully.  \r");
  ASSERT_EQ(server.Mails().size(), 1u);
  EXPECT_EQ(test::ParseMail(server.Mails()[0].data).parts[1].decoded, "numbers");
}

TEST_F(Routines, NamesAndParametersFollowTheDispatchRules) {
  SmtpServerConfig refusing;
  refusing.rejectRecipients = {"nobody@example.com"};
  SmtpTestServer server(refusing);
  const PostwrightHost host;
  StoreAccount(host, server.Port());
  struct Case {
    const char *routine;
    Arguments arguments;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"postwright", {}, true, ""},
      {"SomethingElse", {}, true, ""},
      {"Not A Name", {}, false, "''Not A NameModule'' is not a valid component name"},
      {"1abc", {}, false, "''1abcModule'' is not a valid component name"},
      // Letters and digits by Unicode category, in what Windows-1252 can carry.
      {"Stra\u00dfe\u02c6", {}, true, ""},  // Ll and Lm: a name, though no routine
      {"a\u02dc", {}, false, "''a\u02dcModule'' is not a valid component name"},  // Sk, byte 0x98
      {"a\u00b4", {}, false, "''a\u00b4Module'' is not a valid component name"},  // Sk
      {"a\u00b2", {}, false, "''a\u00b2Module'' is not a valid component name"},  // No, not Nd
      {"Postwright", {{"Subject", "s"}}, false, "Parameter 'To' not found"},
      {"Postwright", {{"To", "nobody@example.com"}, {"Subject", "s"}, {"Body", "b"}, {"Attachments", std::nullopt}},
       false, "550 5.1.1 <nobody@example.com>: Recipient address rejected"},
      {"SaveEmailSettings", {{"Host", "h"}, {"Password", "p"}, {"FromAddress", "f@example.com"}, {"Port:varchar(9)", "x"}},
       false, "'x' is not a valid integer value"},
      {"SaveEmailSettings", {{"Host", "h"}, {"Password", "p"}, {"FromAddress", "f@example.com"}, {"Port:varchar(10)", "+-5"}},
       false, "'+-5' is not a valid integer value"},
  };
  for (const auto &c : cases) {
    const auto r = host.Call(c.routine, c.arguments);
    EXPECT_EQ(r.ok, c.ok) << c.routine << ": " << r.error;
    EXPECT_EQ(r.error, c.error) << c.routine;
    if (r.ok) {
      EXPECT_FALSE(r.result.has_value()) << c.routine << " set Result";
    }
  }
  EXPECT_TRUE(server.Mails().empty());
}

TEST_F(Routines, SaveEmailSettingsWithANullPortStoresZero) {
  const PostwrightHost host;
  const auto r = host.Call("SaveEmailSettings", {{"Host", "smtp.example.com"}, {"Password", "pw"},
                                                 {"FromAddress", "a@example.com"}, {"Port", std::nullopt}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*r.result, "Email Settings saved to Ini-file: \"" + settings_ + "\". ");
  EXPECT_EQ(ini::IniFile(settings_).ReadString(mail::kSettingsSection, "Port", ""), "0");
}

TEST_F(Routines, SendSystemEmailsSendsMarksAndRecordsEachAcceptedEmail) {
  SmtpServerConfig config;
  config.rejectRecipients = {"refused@example.com"};
  SmtpTestServer server(config);
  const PostwrightHost host;
  StoreAccount(host, server.Port());
  auto db = MakeSystem("Queue");
  const std::string file = test::TempDir(name_ + "-files") + "/a.txt";
  std::ofstream(file) << "attached";
  mail::QueueEmail(*db, {"a@example.com", "me@example.com", "One", "first", "copy@example.com", file + ", /missing.pdf,"});
  mail::QueueEmail(*db, {"refused@example.com", "me@example.com", "Two", "second", "", ""});
  mail::QueueEmail(*db, {"  ", "me@example.com", "Three", "third", "", ""});

  const auto r = host.Call("SendSystemEmails", {{"SystemName", "Queue"}});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string head = "3 record(s) to send.\rAttempting SMTP connection. \rConnected to SMTP Server at ";
  EXPECT_EQ(r.result->substr(0, head.size()), head);
  const std::string tail = ". <b>ERROR: Attempt to send email with no \"To\" address Three</b>Completed sending ... 3 emails";
  EXPECT_EQ(r.result->substr(r.result->size() - tail.size()), tail) << *r.result;

  EXPECT_EQ(Marks(*db), "1:2111 2:1000 3:2111 ");
  const auto history = db->Query("SELECT LinkTable, ChangeType, StatusID, LinkID FROM EditHistory ORDER BY ID").values;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(*history[0][0] + *history[0][1] + *history[0][2] + *history[0][3], "CommunicationsEmailSent21");
  EXPECT_EQ(*history[1][3], "3");

  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"a@example.com", "copy@example.com"}));
  const auto first = test::ParseMail(mails[0].data);
  ASSERT_EQ(first.parts.size(), 2u);
  EXPECT_EQ(first.parts[1].decoded, "attached");
  EXPECT_EQ(first.parts[0].decoded, "first\r\n\r\nUNABLE TO ADD ATTACHMENT: \"/missing.pdf\" FILE NOT FOUND \r\n"
                                    "\r\nUNABLE TO ADD ATTACHMENT: \"\" FILE NOT FOUND \r\n");
  EXPECT_EQ(mails[1].recipients, (std::vector<std::string>{"me@example.com"}));
  EXPECT_EQ(test::ParseMail(mails[1].data).subject, "Attempt to send email with no \"To\" address Three");
  EXPECT_EQ(server.Quits(), 1);
  EXPECT_EQ(server.Connections(), 1);

  // The refused e-mail stays queued for the next run.
  const auto again = host.Call("SendSystemEmails", {{"SystemName", "Queue"}});
  EXPECT_EQ(again.result->substr(0, 21), "1 record(s) to send.\r");
  EXPECT_EQ(Marks(*db), "1:2111 2:1000 3:2111 ");
}

TEST_F(Routines, SendSystemEmailsEndsEarlyAndChangesNothingWhenItCannotGoOn) {
  SmtpServerConfig noStartTls;
  noStartTls.offerStartTls = false;
  SmtpTestServer plain(noStartTls);
  const PostwrightHost host;
  struct Case {
    const char *system;
    std::function<void(db::DbConnection &)> prepare;
    uint16_t port;
    std::string log;  // the whole log, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"Empty", [](db::DbConnection &) {}, plain.Port(), "There are no messages to send at this time.\r"},
      {"NoSentStatus", [](db::DbConnection &d) { d.Execute("DELETE FROM Status WHERE Name = 'Email Sent'"); },
       plain.Port(), "Unable to locate \"Email Sent\" StatusID in the system \"Status\" table, please add this before continuing"},
      {"ZeroStatus", [](db::DbConnection &d) { d.Execute("UPDATE Status SET ID = 0 WHERE Name = 'Email Ready To Send'"); },
       plain.Port(), "Unable to locate \"Email Ready To Send\" StatusID in the system \"Status\" table, please add this before continuing"},
      {"NoStartTls", [](db::DbConnection &) {}, plain.Port(),
       "1 record(s) to send.\rAttempting SMTP connection. \rUnable to Connect. Error: the server localhost does not offer STARTTLS, so the connection cannot be encrypted"},
      {"Unreachable", [](db::DbConnection &) {}, 1,
       "1 record(s) to send.\rAttempting SMTP connection. \rUnable to Connect. Error: could not connect to localhost:1: Connection refused"},
  };
  for (const auto &c : cases) {
    StoreAccount(host, c.port);
    auto db = MakeSystem(c.system);
    if (std::string(c.system) != "Empty") mail::QueueEmail(*db, {"a@example.com", "me@example.com", "S", "b", "", ""});
    c.prepare(*db);
    const auto r = host.Call("SendSystemEmails", {{"SystemName", c.system}});
    ASSERT_TRUE(r.ok) << c.system << ": " << r.error;
    EXPECT_EQ(*r.result, c.log) << c.system;
    for (const auto &row : db->Query("SELECT Sent FROM Communications").values) EXPECT_EQ(*row[0], "0") << c.system;
    EXPECT_TRUE(db->Query("SELECT * FROM EditHistory").values.empty());
  }
  EXPECT_TRUE(plain.Mails().empty());
  EXPECT_FALSE(plain.CredentialsSeenInClear());
}

TEST_F(Routines, SendSystemEmailsWithoutAuthenticationStaysPlainAndSendsNoCredential) {
  SmtpServerConfig config;
  config.tls = SmtpServerConfig::Tls::None;
  SmtpTestServer server(config);
  const PostwrightHost host;
  StoreAccount(host, server.Port(), 0);
  // Only the low 16 bits of the port are dialled.
  ini::IniFile(settings_).WriteInteger(mail::kSettingsSection, "Port", 65536 + server.Port());
  auto db = MakeSystem("Plain");
  mail::QueueEmail(*db, {"a@example.com", "me@example.com", "S", "b", "", ""});
  const auto r = host.Call("SendSystemEmails", {{"SystemName", "Plain"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(server.Mails().size(), 1u);
  EXPECT_FALSE(server.Mails()[0].overTls);
  for (const auto &command : server.Commands()) EXPECT_NE(command.rfind("AUTH", 0), 0u);
}

TEST_F(Routines, TwoRunsAtOnceNeverSendAnEmailTwice) {
  SmtpTestServer server({});
  {
    const PostwrightHost setup;
    StoreAccount(setup, server.Port());
  }
  auto db = MakeSystem("Busy");
  for (int i = 0; i < 20; ++i) mail::QueueEmail(*db, {"a@example.com", "me@example.com", "S" + std::to_string(i), "b", "", ""});
  std::vector<std::string> logs(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&logs, t] {
      const PostwrightHost host;
      logs[t] = host.Call("SendSystemEmails", {{"SystemName", "Busy"}}).result.value_or("");
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(server.Mails().size(), 20u) << logs[0] << "\n" << logs[1];
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM EditHistory").values[0][0], "20");
}

}  // namespace
}  // namespace pw
