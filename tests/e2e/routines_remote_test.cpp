// The routines through dlopen against real peers: an application database on
// the PostgreSQL server the test script starts, and aiosmtpd (STARTTLS, AUTH
// LOGIN required) as the mail server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <fstream>

#include "mail/email_settings.h"
#include "platform/db/pg_connection.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "tests/support/inputs.h"
#include "tests/support/mail_parser.h"
#include "tests/support/postwright_host.h"
#include "tests/support/process.h"
#include "tests/support/queue_audit.h"
#include "tests/support/smtp_test_server.h"
#include "workers/sys_reg_settings.h"

namespace pw {
namespace {

using test::Env;
using test::Slurp;

class RemoteRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!*Env("PW_PG_PORT")) {
      if (*Env("CI")) FAIL() << "CI must run the PostgreSQL tests, but no server was started";
      GTEST_SKIP() << "no PostgreSQL server (run the tests with scripts/test)";
    }
    dir_ = test::TempDir("e2e-remote");
    inbox_ = dir_ + "/inbox";
    std::filesystem::create_directories(inbox_);
    test::SmtpTestServer::TrustTestCa();
    const std::string pki = test::SmtpTestServer::PkiDir();
    smtp_ = std::make_unique<test::BackgroundProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(PW_SOURCE_DIR) + "/scripts/demo-smtp-server.py", inbox_,
        pki + "/server.crt", pki + "/server.key", "queue@example.com", "s3cret"});
    const std::string ready = smtp_->ReadLine();
    ASSERT_EQ(ready.rfind("PORT ", 0), 0u) << "aiosmtpd did not start: " << ready;
    smtpPort_ = ready.substr(5);

    setenv("POSTWRIGHT_REGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("POSTWRIGHT_SETTINGS_FILE", (dir_ + "/server.ini").c_str(), 1);
    registry::Registry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(workers::kSystemsKey) + "West", true));
    reg.WriteString("DatabasePath", dir_);
    // Fresh on every run and for every test.
    database_ = std::string("E2E ") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + " " +
                std::to_string(getpid());
    reg.WriteString("DatabaseName", database_);
    reg.WriteString("RemoteIP", Env("PW_PG_HOST"));
    reg.WriteInteger("Port", std::atoi(Env("PW_PG_PORT")));
    reg.WriteString("DBP", workers::EncryptStr(Env("PW_PG_PASSWORD"), workers::ScramblerKeyOf("West")));
    Pw({"db", "create", "West"});
  }

  // The postwright command, which must succeed.
  static void Pw(const std::vector<std::string> &args) {
    const auto r = test::RunPostwright(args, {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Points both senders at the in-tree server (STARTTLS, its test account).
  void UseTestServer(const test::PostwrightHost &host, uint16_t port) {
    const auto saved = host.Call("SaveEmailSettings", {{"Host", "localhost"}, {"Password", "s3cret"},
                                                       {"FromAddress", "sender@example.com"}, {"Port", std::to_string(port)}});
    ASSERT_TRUE(saved.ok) << saved.error;
    ini::IniFile(dir_ + "/server.ini").WriteString(mail::kSettingsSection, "DBAdminEmailAddress", "sender@example.com");
  }

  db::PgConnection Database() const {
    return db::PgConnection({Env("PW_PG_HOST"), std::atoi(Env("PW_PG_PORT")), "Administrator", Env("PW_PG_PASSWORD"), database_});
  }

  std::string dir_, inbox_, smtpPort_, database_;
  std::unique_ptr<test::BackgroundProcess> smtp_;
};

TEST_F(RemoteRoutines, AllThreeRoutinesAgainstPostgresAndAiosmtpd) {
  const test::PostwrightHost host;
  const auto saved = host.Call("SaveEmailSettings", {{"Host", "localhost"}, {"Password", "s3cret"},
                                                     {"FromAddress", "queue@example.com"}, {"Port", smtpPort_}});
  ASSERT_TRUE(saved.ok) << saved.error;
  ini::IniFile(dir_ + "/server.ini").WriteString(mail::kSettingsSection, "DBAdminEmailAddress", "queue@example.com");

  // aiosmtpd, like any standard server, refuses a line over 1,000 octets.
  const std::string longLine(1200, 'x');
  const auto direct = host.Call("Postwright", {{"To", "boss@example.com"}, {"Subject", "Direct"}, {"Body", longLine}, {"Attachments", ""}});
  ASSERT_TRUE(direct.ok) << direct.error;
  EXPECT_NE(direct.result->find("Email \"Direct\" sent successfully."), std::string::npos) << *direct.result;

  Pw({"queue", "add", "West", "--to", "a@example.com", "--cc", "b@example.com", "--from", "app@example.com",
      "--subject", "Queued one", "--body", "first"});
  Pw({"queue", "add", "West", "--to", "c@example.com", "--from", "app@example.com", "--subject", "Queued two",
      "--body", "second"});
  const auto run = host.Call("SendSystemEmails", {{"SystemName", "West"}});
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.result->substr(0, 21), "2 record(s) to send.\r");
  EXPECT_EQ(run.result->substr(run.result->size() - 30), "Completed sending ... 2 emails") << *run.result;

  EXPECT_EQ(Slurp(inbox_ + "/1.json"), R"({"from": "queue@example.com", "to": ["boss@example.com"]})");
  EXPECT_EQ(test::ParseMail(Slurp(inbox_ + "/1.eml")).parts.at(0).decoded, longLine + "\r\n");
  EXPECT_EQ(Slurp(inbox_ + "/2.json"), R"({"from": "app@example.com", "to": ["a@example.com", "b@example.com"]})");
  EXPECT_EQ(Slurp(inbox_ + "/3.json"), R"({"from": "app@example.com", "to": ["c@example.com"]})");
  EXPECT_EQ(test::ParseMail(Slurp(inbox_ + "/3.eml")).subject, "Queued two");

  // The same forms as on the local engine: Sent 1 or 0, the date to the second.
  const auto sent = test::RunPostwright({"queue", "list", "West", "--status", "Email Sent", "--limit", "1", "--json"});
  EXPECT_TRUE(std::regex_match(sent.out, std::regex(R"(\[\n \{"id": 1, "status": "Email Sent", "to": "a@example.com", )"
                                                    R"("subject": "Queued one", "sent": true, "dateSent": )"
                                                    R"("\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "attempts": 0, "lastError": null\}\n\]\n)")))
      << sent.out;
  const auto table = test::RunPostwright({"queue", "list", "West"});
  EXPECT_TRUE(std::regex_search(table.out, std::regex("\n2\tEmail Sent\tc@example.com\tQueued two\t1\t"
                                                      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t0\t\n")))
      << table.out;

  db::PgConnection pg = Database();
  EXPECT_EQ(pg.Query("SELECT COUNT(*) FROM Communications WHERE Sent AND Complete AND DateSent IS NOT NULL "
                     "AND StatusID = StatusID('Email Sent')").values[0][0], "2");
  EXPECT_EQ(pg.Query("SELECT COUNT(*) FROM EditHistory").values[0][0], "2");
}

// Two hosts against one database: the advisory lock on the run's own
// connection refuses a second run while the first sends, whichever machine
// it runs on; a third run after both finds nothing left.
TEST_F(RemoteRoutines, RunsInSeparateProcessesNeverSendAnEmailTwice) {
  test::SmtpServerConfig slow;
  slow.acceptDelay = std::chrono::milliseconds(5);
  test::SmtpTestServer server(slow);
  UseTestServer(test::PostwrightHost(), server.Port());
  auto db = Database();
  test::QueueNumbered(db, 60);
  const auto run = test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=West"});

  test::ChildProcess first(run, dir_ + "/first.log");
  ASSERT_TRUE(test::WaitUntil([&] { return !server.Mails().empty(); }));
  const auto second = test::Run(run);
  EXPECT_NE(second.out.find("Session name '" + database_ + "External' already exists"), std::string::npos)
      << second.out;
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(test::Run(run).out, "There are no messages to send at this time.\n");

  const auto audit = test::AuditQueue(db, server.Mails());
  EXPECT_EQ(audit.marked, 60);
  EXPECT_EQ(audit.extraDeliveries, 0);
  EXPECT_EQ(audit.undelivered, 0);
}

// kill -9 at a random moment: the server drops the dead run's connection,
// its transaction and its advisory lock, so the next run can finish the queue.
TEST_F(RemoteRoutines, AKilledRunLeavesAtMostTheEmailsInFlightUnmarked) {
  test::SmtpTestServer server({});
  UseTestServer(test::PostwrightHost(), server.Port());
  auto db = Database();
  constexpr int kEmails = 300;
  test::QueueNumbered(db, kEmails);
  std::mt19937 random(std::random_device{}());
  const std::size_t moment = std::uniform_int_distribution<std::size_t>(1, kEmails - 50)(random);
  const auto run = test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=West"});

  test::ChildProcess killed(run, dir_ + "/killed.log");
  ASSERT_TRUE(test::WaitUntil([&] { return server.Mails().size() >= moment || !killed.Running(); }));
  killed.Kill();
  ASSERT_EQ(killed.Wait(), 128 + SIGKILL) << "the run ended before the kill";
  const auto afterKill = test::AuditQueue(db, server.Mails());
  EXPECT_EQ(afterKill.markedUndelivered, 0);
  EXPECT_LE(afterKill.deliveredUnmarked, 2);  // the one being marked, the one on the wire
  EXPECT_EQ(afterKill.markedWithoutHistory + afterKill.historyWithoutMark, 0);

  // The dead connection may take a moment to go; until then its lock holds.
  test::ProcessResult next;
  ASSERT_TRUE(test::WaitUntil([&] {
    next = test::Run(run);
    return next.out.find("already exists") == std::string::npos;
  })) << next.out << next.err;
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  const auto finished = test::AuditQueue(db, server.Mails());
  EXPECT_EQ(finished.marked, kEmails);
  EXPECT_EQ(finished.undelivered, 0);
  EXPECT_EQ(finished.extraDeliveries, afterKill.deliveredUnmarked);
  std::printf("killed once %zu were accepted: %d marked, %d accepted but unmarked; %zu deliveries for %d rows\n",
              moment, afterKill.marked, afterKill.deliveredUnmarked, server.Mails().size(), kEmails);
}

// A frozen database backend (kill -STOP) cannot hold a run: the statement's
// deadline passes, the run ends with the link's error and names the e-mail
// whose mark was lost, and nothing is marked that did not go.
TEST_F(RemoteRoutines, AFrozenDatabaseEndsTheRunInsteadOfHoldingIt) {
  test::SmtpServerConfig slow;
  slow.acceptDelay = std::chrono::milliseconds(100);
  test::SmtpTestServer server(slow);
  UseTestServer(test::PostwrightHost(), server.Port());
  {
    registry::Registry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(workers::kSystemsKey) + "West", false));
    reg.WriteInteger("StatementTimeout", 2);
  }
  auto db = Database();
  test::QueueNumbered(db, 30);
  test::ChildProcess run(test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=West"}), dir_ + "/frozen.log");
  ASSERT_TRUE(test::WaitUntil([&] { return server.Mails().size() >= 2 || !run.Running(); }));
  const auto holder = db.Query("SELECT l.pid FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
                               "WHERE l.locktype = 'advisory' AND l.granted AND d.datname = current_database()");
  ASSERT_EQ(holder.values.size(), 1u) << "the run's backend holds the session lock";
  const pid_t backend = std::stoi(*holder.values[0][0]);
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  const auto frozenAt = std::chrono::steady_clock::now();
  const int code = run.Wait();
  const auto waited = std::chrono::steady_clock::now() - frozenAt;
  kill(backend, SIGCONT);
  EXPECT_EQ(code, 1);
  EXPECT_LT(waited, std::chrono::seconds(30));
  const std::string printed = Slurp(dir_ + "/frozen.log");
  // The statement that met the frozen backend gave up after its deadline;
  // the ones after it find the connection given up.
  EXPECT_TRUE(std::regex_search(printed, std::regex("did not answer within 7 s; the connection is closed|"
                                                    "was closed after a statement went unanswered")))
      << printed;
  const auto audit = test::AuditQueue(db, server.Mails());
  // Whichever statement met the frozen backend, every e-mail delivered but
  // left unmarked is named.
  for (const auto &id : audit.deliveredUnmarkedIds)
    EXPECT_TRUE(std::regex_search(printed, std::regex("EML" + id + "\\b"))) << id << "\n" << printed;
  EXPECT_EQ(audit.markedUndelivered, 0);
  EXPECT_EQ(audit.markedWithoutHistory + audit.historyWithoutMark, 0);
}

}  // namespace
}  // namespace pw
