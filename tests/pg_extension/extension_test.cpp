// The extension inside the PostgreSQL server the test script starts: SQL
// calls the routines, the server's own backends host the module, the queue
// lives in an application database on the same server, and the in-tree SMTP
// server (STARTTLS, AUTH LOGIN) takes the e-mails.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mail/email_settings.h"
#include "platform/db/pg_connection.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "tests/support/inputs.h"
#include "tests/support/mail_parser.h"
#include "tests/support/process.h"
#include "tests/support/queue_audit.h"
#include "tests/support/smtp_test_server.h"
#include "workers/credential_scrambler.h"
#include "workers/sys_reg_settings.h"

namespace pw {
namespace {

using test::Env;
using test::Slurp;

namespace fs = std::filesystem;

struct SqlOutcome {
  bool ok = false;
  std::string value;     // the first column of the first row
  std::string sqlState;  // when not ok
  std::string message;   // when not ok
};

// One backend of the server, as a client sees it: what a statement returned
// or the error it raised, and the notices it sent on the way.
class Backend {
 public:
  Backend(const std::string &database, const std::string &options) {
    const std::string conninfo = "host=" + std::string(Env("PW_PG_DIR")) + " port=" + Env("PW_PG_PORT") +
                                 " user=postgres dbname='" + database + "' options='" + options + "'";
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    PQsetNoticeProcessor(conn_, [](void *self, const char *text) { static_cast<Backend *>(self)->notices.push_back(text); }, this);
  }
  ~Backend() { PQfinish(conn_); }
  Backend(const Backend &) = delete;
  Backend &operator=(const Backend &) = delete;

  SqlOutcome Exec(const std::string &sql) { return Outcome(PQexec(conn_, sql.c_str())); }

  // Sends a statement without waiting; Wait() then gives its outcome.
  void Start(const std::string &sql) {
    if (!PQsendQuery(conn_, sql.c_str())) throw std::runtime_error(PQerrorMessage(conn_));
  }
  SqlOutcome Wait() {
    SqlOutcome last;
    while (PGresult *result = PQgetResult(conn_)) last = Outcome(result);
    return last;
  }
  int Pid() const { return PQbackendPID(conn_); }

  std::vector<std::string> notices;

 private:
  static SqlOutcome Outcome(PGresult *result) {
    SqlOutcome outcome;
    const auto status = PQresultStatus(result);
    outcome.ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) outcome.value = PQgetvalue(result, 0, 0);
    if (!outcome.ok) {
      const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      const char *message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
      outcome.sqlState = state ? state : "";
      outcome.message = message ? message : PQresultErrorMessage(result);
    }
    PQclear(result);
    return outcome;
  }

  PGconn *conn_ = nullptr;
};

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class PostgresExtension : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!*Env("PW_PG_PORT")) return;
    // The server loads what is installed; a stale install would test old code.
    if (Slurp(PW_PG_EXTENSION_INSTALLED) != Slurp(PW_PG_EXTENSION_BUILT))
      installProblem_ = std::string(PW_PG_EXTENSION_INSTALLED) + " is not this build's " + PW_PG_EXTENSION_BUILT +
                        ": run cmake --install " + PW_BUILD_DIR + " --component pg_extension";
  }

  void SetUp() override {
    if (!*Env("PW_PG_PORT")) {
      if (*Env("CI")) FAIL() << "CI must run the PostgreSQL tests, but no server was started";
      GTEST_SKIP() << "no PostgreSQL server (run the tests with scripts/test)";
    }
    ASSERT_EQ(installProblem_, "");
    ASSERT_EQ(geteuid(), 0u) << "the test hands its files to the server's user, which takes root";

    dir_ = test::TempDir("pg-extension");
    const std::string registryDir = dir_ + "/registry";
    setenv("POSTWRIGHT_REGISTRY", registryDir.c_str(), 1);
    setenv("POSTWRIGHT_SETTINGS_FILE", (dir_ + "/server.ini").c_str(), 1);
    registry::Registry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(workers::kSystemsKey) + "West", true));
    reg.WriteString("DatabasePath", dir_);
    // The process first: the server keeps 63 bytes of a name.
    database_ = "Ext " + std::to_string(getpid()) + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    reg.WriteString("DatabaseName", database_);
    reg.WriteString("RemoteIP", Env("PW_PG_HOST"));
    reg.WriteInteger("Port", std::atoi(Env("PW_PG_PORT")));
    reg.WriteString("DBP", workers::EncryptStr(Env("PW_PG_PASSWORD"), workers::ScramblerKeyOf("West")));
    const auto created = test::RunPostwright({"db", "create", "West"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // The queue's sender logs in as DBAdminEmailAddress; SQL stores the rest.
    ini::IniFile(dir_ + "/server.ini").WriteString(mail::kSettingsSection, "DBAdminEmailAddress", "sender@example.com");

    // From here on the server's user owns the files, as in production.
    const passwd *postgres = getpwnam("postgres");
    ASSERT_NE(postgres, nullptr);
    fs::permissions(fs::path(dir_).parent_path(), fs::perms::others_exec, fs::perm_options::add);
    for (const auto &entry : fs::recursive_directory_iterator(dir_))
      ASSERT_EQ(lchown(entry.path().c_str(), postgres->pw_uid, postgres->pw_gid), 0) << entry.path();
    ASSERT_EQ(chown(dir_.c_str(), postgres->pw_uid, postgres->pw_gid), 0);

    options_ = "-c postwright.library=" + std::string(PW_BUILD_DIR) + "/libpostwright.so -c postwright.settings_file=" +
               dir_ + "/server.ini -c postwright.registry=" + registryDir;
    auto admin = Open();
    const auto extension = admin->Exec("CREATE EXTENSION postwright");
    ASSERT_TRUE(extension.ok) << extension.message;
  }

  std::unique_ptr<Backend> Open() const { return std::make_unique<Backend>(database_, options_); }

  void UseServer(Backend &backend, uint16_t port) const {
    const auto saved = backend.Exec("SELECT postwright.save_email_settings('localhost', 's3cret', 'sender@example.com', " +
                                    std::to_string(port) + ")");
    ASSERT_TRUE(saved.ok) << saved.message;
    ASSERT_TRUE(Contains(saved.value, "Email Settings saved to Ini-file: \"" + dir_ + "/server.ini\"")) << saved.value;
  }

  db::PgConnection Database() const {
    return db::PgConnection({Env("PW_PG_HOST"), std::atoi(Env("PW_PG_PORT")), "Administrator", Env("PW_PG_PASSWORD"), database_});
  }

  static std::string installProblem_;
  std::string dir_, database_, options_;
};

std::string PostgresExtension::installProblem_;

TEST_F(PostgresExtension, SendsDirectlyAndRunsAQueueOfFiftyWhoseMarksOutliveTheCallersRollback) {
  test::SmtpTestServer server({});
  auto sql = Open();
  UseServer(*sql, server.Port());

  const auto direct = sql->Exec("SELECT postwright.send('boss@example.com', 'Direct from SQL', 'Grüße aus der Datenbank')");
  ASSERT_TRUE(direct.ok) << direct.message;
  EXPECT_TRUE(Contains(direct.value, "Email \"Direct from SQL\" sent successfully.")) << direct.value;
  ASSERT_EQ(server.Mails().size(), 1u);
  EXPECT_EQ(server.Mails()[0].recipients, std::vector<std::string>{"boss@example.com"});
  EXPECT_TRUE(server.Mails()[0].overTls);
  // Through the server's encoding, the host kit and the module, intact.
  EXPECT_EQ(test::ParseMail(server.Mails()[0].data).parts.at(0).decoded.rfind("Grüße aus der Datenbank", 0), 0u);

  auto db = Database();
  test::QueueNumbered(db, 50);
  // The run marks through its own connection: the caller's rollback
  // cannot take back what the server accepted.
  ASSERT_TRUE(sql->Exec("BEGIN").ok);
  const auto run = sql->Exec("SELECT postwright.send_system_emails('West')");
  ASSERT_TRUE(run.ok) << run.message;
  ASSERT_TRUE(sql->Exec("ROLLBACK").ok);
  EXPECT_EQ(run.value.substr(0, 22), "50 record(s) to send.\n") << run.value;
  EXPECT_TRUE(Contains(run.value, "Completed sending ... 50 emails")) << run.value;

  const auto audit = test::AuditQueue(db, server.Mails());
  EXPECT_EQ(audit.marked, 50);
  EXPECT_EQ(audit.undelivered, 0);
  EXPECT_EQ(audit.extraDeliveries, 0);
  EXPECT_EQ(audit.markedWithoutHistory, 0);
  // The run's summary went to the server log, not to the client.
  EXPECT_TRUE(sql->notices.empty()) << sql->notices.front();
  EXPECT_TRUE(Contains(Slurp(std::string(Env("PW_PG_DIR")) + "/server.log"),
                       "LOG:  postwright: SendSystemEmails: 50 sent, 0 failed, 0 still queued"));
}

// Cancelled either way, a run stops after the e-mail in flight: everything
// the server accepted is marked, the rest stays queued, and the statement
// ends with the server's own cancel error.
TEST_F(PostgresExtension, ACancelledRunKeepsEveryMarkAndLeavesTheRestQueued) {
  struct Case {
    const char *how;
    const char *says;
  };
  const Case cases[] = {{"statement_timeout", "canceling statement due to statement timeout"},
                        {"pg_cancel_backend", "canceling statement due to user request"}};
  test::SmtpServerConfig slow;
  slow.acceptDelay = std::chrono::milliseconds(20);
  auto db = Database();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    db.Execute("DELETE FROM EditHistory");
    db.Execute("DELETE FROM Communications");
    test::SmtpTestServer server(slow);
    test::QueueNumbered(db, 400);
    auto sql = Open();
    UseServer(*sql, server.Port());
    ASSERT_TRUE(sql->Exec("SET postwright.client_notices = on").ok);
    if (std::string(c.how) == "statement_timeout") {
      ASSERT_TRUE(sql->Exec("SET statement_timeout = '1500ms'").ok);
      sql->Start("SELECT postwright.send_system_emails('West')");
    } else {
      sql->Start("SELECT postwright.send_system_emails('West')");
      ASSERT_TRUE(test::WaitUntil([&] { return server.Mails().size() >= 20; }));
      auto other = Open();
      ASSERT_TRUE(other->Exec("SELECT pg_cancel_backend(" + std::to_string(sql->Pid()) + ")").ok);
    }
    const auto run = sql->Wait();
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.sqlState, "57014");
    EXPECT_EQ(run.message, c.says);

    const auto audit = test::AuditQueue(db, server.Mails());
    EXPECT_GT(audit.marked, 0);
    EXPECT_GT(audit.undelivered, 0) << "the run finished before the cancel";
    EXPECT_EQ(audit.deliveredUnmarked, 0);
    EXPECT_EQ(audit.markedUndelivered, 0);
    EXPECT_EQ(audit.markedWithoutHistory, 0);
    EXPECT_EQ(audit.marked + audit.undelivered, 400);
    const std::string summary = "NOTICE:  postwright: SendSystemEmails: " + std::to_string(audit.marked) + " sent, 0 failed, " +
                                std::to_string(audit.undelivered) + " still queued\n";
    EXPECT_NE(std::find(sql->notices.begin(), sql->notices.end(), summary), sql->notices.end())
        << (sql->notices.empty() ? "no notices" : sql->notices.back());
    // The Result the cancelled statement could not return is in the log.
    EXPECT_TRUE(Contains(sql->notices.back(), "SendSystemEmails returned before the cancel took effect; its Result:\n") &&
                Contains(sql->notices.back(), "Stopped at the host's request after " + std::to_string(audit.marked)))
        << sql->notices.back();
  }
}

TEST_F(PostgresExtension, TwoBackendsRunningTheQueueAtOnceSendNothingTwice) {
  test::SmtpServerConfig slow;
  slow.acceptDelay = std::chrono::milliseconds(5);
  test::SmtpTestServer server(slow);
  auto db = Database();
  test::QueueNumbered(db, 60);
  auto first = Open();
  auto second = Open();
  UseServer(*first, server.Port());

  first->Start("SELECT postwright.send_system_emails('West')");
  ASSERT_TRUE(test::WaitUntil([&] { return !server.Mails().empty(); }));
  const auto refused = second->Exec("SELECT postwright.send_system_emails('West')");
  ASSERT_TRUE(refused.ok) << refused.message;
  EXPECT_TRUE(Contains(refused.value, "Session name '" + database_ + "External' already exists")) << refused.value;
  const auto finished = first->Wait();
  ASSERT_TRUE(finished.ok) << finished.message;

  const auto audit = test::AuditQueue(db, server.Mails());
  EXPECT_EQ(audit.marked, 60);
  EXPECT_EQ(audit.extraDeliveries, 0);
  EXPECT_EQ(audit.undelivered, 0);
}

// Who may do what: sending only through the role the extension makes,
// storing the account and reading server files only with more, the
// locations only for superusers; and a failed call is an SQL error.
TEST_F(PostgresExtension, RightsAndFailuresAreSqlErrorsWithFittingCodes) {
  test::SmtpServerConfig config;
  config.rejectRecipients = {"gone@example.com"};
  test::SmtpTestServer server(config);
  auto sql = Open();
  UseServer(*sql, server.Port());
  const std::string suffix = std::to_string(getpid());
  const std::string outsider = "pw_outsider_" + suffix, sender = "pw_sender_" + suffix;
  ASSERT_TRUE(sql->Exec("CREATE ROLE " + outsider).ok);
  ASSERT_TRUE(sql->Exec("CREATE ROLE " + sender + " IN ROLE postwright_sender").ok);

  struct Case {
    std::string role;  // "" for the superuser
    std::string statement;
    std::string sqlState;  // "" when it must succeed
    std::string says;      // a part of the message, or of the Result
  };
  const Case cases[] = {
      {outsider, "SELECT postwright.send('a@example.com', 's', 'b')", "42501", "permission denied for schema postwright"},
      {outsider, "SELECT postwright.send_system_emails('West')", "42501", "permission denied"},
      {sender, "SELECT postwright.save_email_settings('h', 'p', 'f@example.com', 25)", "42501",
       "permission denied for function save_email_settings"},
      {sender, "SELECT postwright.send('a@example.com', 's', 'b', '/etc/passwd')", "42501",
       "permission denied to attach files to an e-mail"},
      {sender, "SET postwright.library = '/tmp/evil.so'", "42501", "permission denied to set parameter"},
      {sender, "SET postwright.settings_file = '/tmp/other.ini'", "42501", "permission denied to set parameter"},
      {sender, "SELECT postwright.send('granted@example.com', 'Granted', 'b')", "", "Email \"Granted\" sent successfully."},
      {"", "SELECT postwright.send(NULL, 's', 'b')", "22004", "to must not be NULL"},
      {"", "SELECT postwright.send('a@example.com', 's', 'Grüße, Привет')", "22P05",
       "the value of Body holds characters that Windows-1252, the module's code page, cannot carry (the first is 'П')"},
      {"", "SELECT postwright.send('gone@example.com', 's', 'b')", "38000", "550"},
      // The server's own files never go out, whoever asks.
      {"", "SELECT postwright.send('a@example.com', 's', 'b', current_setting('data_directory') || '/PG_VERSION')",
       "38000", "is one of Postwright's own or the system's private files"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.statement + " as " + (c.role.empty() ? "superuser" : c.role));
    ASSERT_TRUE(sql->Exec(c.role.empty() ? "RESET ROLE" : "SET ROLE " + c.role).ok);
    const auto outcome = sql->Exec(c.statement);
    EXPECT_EQ(outcome.ok, c.sqlState.empty()) << outcome.message;
    EXPECT_EQ(outcome.sqlState, c.sqlState);
    EXPECT_TRUE(Contains(outcome.ok ? outcome.value : outcome.message, c.says)) << outcome.message << outcome.value;
  }
  ASSERT_TRUE(sql->Exec("RESET ROLE").ok);
  ASSERT_EQ(server.Mails().size(), 1u) << "only the granted e-mail went";
  EXPECT_EQ(server.Mails()[0].recipients, std::vector<std::string>{"granted@example.com"});
  sql->Exec("DROP ROLE " + outsider);
  sql->Exec("DROP ROLE " + sender);
}

}  // namespace
}  // namespace pw
