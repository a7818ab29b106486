// The three routines through dlopen and the exports, with the local engine
// and the in-tree SMTP server. One engine per process: every system here
// lives in one engine catalog, each with a database of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>
#include <regex>
#include <fstream>
#include <map>
#include <filesystem>
#include <thread>

#include "mail/email_settings.h"
#include "mail/queue_schema.h"
#include "platform/db/engine_catalog.h"
#include "platform/db/sqlite_connection.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "tests/e2e/local_routines_fixture.h"
#include "tests/support/mail_parser.h"
#include "tests/support/postwright_host.h"
#include "tests/support/process.h"
#include "tests/support/queue_audit.h"
#include "tests/support/smtp_test_server.h"
#include "workers/sys_reg_settings.h"

namespace pw {
namespace {

using e2e::Routines;
using test::Arguments;
using test::PostwrightHost;
using test::SmtpServerConfig;
using test::SmtpTestServer;


// The log starts with the settings path that StoreAccount just wrote, and each step ends with a
// space and \r.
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
  // parts[0] is the body and parts[1] the attachment, decoded back to the file's contents.
  EXPECT_EQ(test::ParseMail(server.Mails()[0].data).parts[1].decoded, "numbers");
}

// A routine name is checked as a component name, the name plus "Module", with letters and digits
// judged by Unicode category; a valid name that is no routine still succeeds. Parameter errors
// come back as the call's error text.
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
  // Every case runs on the same host and server, so a case that sent mail would show in the check
  // after the loop.
  for (const auto &c : cases) {
    const auto r = host.Call(c.routine, c.arguments);
    EXPECT_EQ(r.ok, c.ok) << c.routine << ": " << r.error;
    EXPECT_EQ(r.error, c.error) << c.routine;
    // Every successful case here leaves Result unset, including the valid name that matches no
    // routine.
    if (r.ok) {
      EXPECT_FALSE(r.result.has_value()) << c.routine << " set Result";
    }
  }
  EXPECT_TRUE(server.Mails().empty());
}

// A null Port is written to the file as "0", not left out or empty.
TEST_F(Routines, SaveEmailSettingsWithANullPortStoresZero) {
  const PostwrightHost host;
  const auto r = host.Call("SaveEmailSettings", {{"Host", "smtp.example.com"}, {"Password", "pw"},
                                                 {"FromAddress", "a@example.com"}, {"Port", std::nullopt}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*r.result, "Email Settings saved to Ini-file: \"" + settings_ + "\". ");
  EXPECT_EQ(ini::IniFile(settings_).ReadString(mail::kSettingsSection, "Port", ""), "0");
}

// Three rows cover a normal send with a copy recipient and an attachment list, a recipient the
// server refuses, and a blank To; all go over one connection.
TEST_F(Routines, SendSystemEmailsSendsMarksAndRecordsEachAcceptedEmail) {
  SmtpServerConfig config;
  config.rejectRecipients = {"refused@example.com"};
  SmtpTestServer server(config);
  const PostwrightHost host;
  StoreAccount(host, server.Port());
  auto db = MakeSystem("Queue");
  const std::string file = test::TempDir(name_ + "-files") + "/a.txt";
  std::ofstream(file) << "attached";
  // "a.txt, /missing.pdf," splits into three names: the real file, a missing path, and the empty
  // name after the last comma. Each name that cannot be added becomes a note in the body rather
  // than stopping the e-mail.
  mail::QueueEmail(*db, {"a@example.com", "me@example.com", "One", "first", "copy@example.com", file + ", /missing.pdf,"});
  mail::QueueEmail(*db, {"refused@example.com", "me@example.com", "Two", "second", "", ""});
  mail::QueueEmail(*db, {"  ", "me@example.com", "Three", "third", "", ""});

  const auto r = host.Call("SendSystemEmails", {{"SystemName", "Queue"}});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string head = "3 record(s) to send.\rAttempting SMTP connection. \rConnected to SMTP Server at ";
  EXPECT_EQ(r.result->substr(0, head.size()), head);
  const std::string tail = ". <b>ERROR: Attempt to send email with no \"To\" address Three</b>Completed sending ... 3 emails";
  EXPECT_EQ(r.result->substr(r.result->size() - tail.size()), tail) << *r.result;

  // Marks prints ID:StatusID, Sent, Complete and whether DateSent is set. Rows 1 and 3 become
  // "2111"; row 2 keeps "1000", still queued with no date.
  EXPECT_EQ(Marks(*db), "1:2111 2:1000 3:2111 ");
  const auto history = db->Query("SELECT LinkTable, ChangeType, StatusID, LinkID FROM EditHistory ORDER BY ID").values;
  ASSERT_EQ(history.size(), 2u);
  // The four columns joined: LinkTable "Communications", ChangeType "EmailSent", StatusID 2,
  // LinkID 1.
  EXPECT_EQ(*history[0][0] + *history[0][1] + *history[0][2] + *history[0][3], "CommunicationsEmailSent21");
  // The second history row belongs to row 3, the blank-To row, which counts as handled; the
  // refused row 2 has none.
  EXPECT_EQ(*history[1][3], "3");

  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 2u);
  // The copy address becomes a second envelope recipient of the same mail.
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"a@example.com", "copy@example.com"}));
  const auto first = test::ParseMail(mails[0].data);
  ASSERT_EQ(first.parts.size(), 2u);
  EXPECT_EQ(first.parts[1].decoded, "attached");
  // Each missing name adds a note with CRLF line ends; the empty name from the trailing comma
  // gives a note with "".
  EXPECT_EQ(first.parts[0].decoded, "first\r\n\r\nUNABLE TO ADD ATTACHMENT: \"/missing.pdf\" FILE NOT FOUND \r\n"
                                    "\r\nUNABLE TO ADD ATTACHMENT: \"\" FILE NOT FOUND \r\n");
  EXPECT_EQ(mails[1].recipients, (std::vector<std::string>{"me@example.com"}));
  EXPECT_EQ(test::ParseMail(mails[1].data).subject, "Attempt to send email with no \"To\" address Three");
  // All three rows share one connection, closed with a single QUIT.
  EXPECT_EQ(server.Quits(), 1);
  EXPECT_EQ(server.Connections(), 1);

  // The refused e-mail stays queued for the next run.
  const auto again = host.Call("SendSystemEmails", {{"SystemName", "Queue"}});
  // Only row 2 is still queued, and since it is refused again its marks stay as they were.
  EXPECT_EQ(again.result->substr(0, 21), "1 record(s) to send.\r");
  EXPECT_EQ(Marks(*db), "1:2111 2:1000 3:2111 ");
}

// Each case queues one row, except Empty, and expects the run to stop with the given log before
// marking a row or writing history. The plain server offers no STARTTLS, so NoStartTls ends at the
// connection; Unreachable uses port 1.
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
    // Rewrites the settings with this case's port, so cases do not depend on the one before.
    StoreAccount(host, c.port);
    auto db = MakeSystem(c.system);
    // Empty gets no row, so its run finds nothing to send.
    if (std::string(c.system) != "Empty") mail::QueueEmail(*db, {"a@example.com", "me@example.com", "S", "b", "", ""});
    c.prepare(*db);
    const auto r = host.Call("SendSystemEmails", {{"SystemName", c.system}});
    ASSERT_TRUE(r.ok) << c.system << ": " << r.error;
    EXPECT_EQ(*r.result, c.log) << c.system;
    // Sent stays 0 on every row.
    for (const auto &row : db->Query("SELECT Sent FROM Communications").values) EXPECT_EQ(*row[0], "0") << c.system;
    EXPECT_TRUE(db->Query("SELECT * FROM EditHistory").values.empty());
  }
  EXPECT_TRUE(plain.Mails().empty());
  // Even the run that ended for want of STARTTLS sent no credential over the plain connection.
  EXPECT_FALSE(plain.CredentialsSeenInClear());
}

// A host process lives long: a system without a DatabasePath must fail alone,
// before the engine starts, and leave every later call of the process working.
TEST_F(Routines, ASystemWithoutDatabasePathLeavesTheProcessWorking) {
  SmtpTestServer server({});
  const PostwrightHost host;
  StoreAccount(host, server.Port());
  registry::Registry reg;
  // Only DatabaseName is written, so the system has no DatabasePath.
  ASSERT_TRUE(reg.OpenKey(workers::kSystemsKey + std::string("Pathless"), true));
  reg.WriteString("DatabaseName", "PathlessDb");
  const auto pathless = host.Call("SendSystemEmails", {{"SystemName", "Pathless"}});
  // The routine still returns ok; the error lies in the Result log, with the command that sets the
  // missing value.
  ASSERT_TRUE(pathless.ok) << pathless.error;
  EXPECT_EQ(*pathless.result, "Database Connection Error: the system \"Pathless\" has no DatabasePath in the registry; "
                              "set it with: postwright registry set Pathless DatabasePath <folder>\r");
  // A system made after the failure must still link and send in the same host, which shows the
  // failure neither started nor stopped the engine.
  auto db = MakeSystem("AfterPathless");
  mail::QueueEmail(*db, {"a@example.com", "me@example.com", "S", "b", "", ""});
  const auto r = host.Call("SendSystemEmails", {{"SystemName", "AfterPathless"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.result->find("Completed sending ... 1 emails"), std::string::npos) << *r.result;
  EXPECT_EQ(server.Mails().size(), 1u);
}

// With AuthenticationType 0 and a server without TLS, the mail goes over a plain connection and no
// command starts with AUTH.
TEST_F(Routines, SendSystemEmailsWithoutAuthenticationStaysPlainAndSendsNoCredential) {
  SmtpServerConfig config;
  config.tls = SmtpServerConfig::Tls::None;
  SmtpTestServer server(config);
  const PostwrightHost host;
  StoreAccount(host, server.Port(), 0);
  auto db = MakeSystem("Plain");
  mail::QueueEmail(*db, {"a@example.com", "me@example.com", "S", "b", "", ""});
  const auto r = host.Call("SendSystemEmails", {{"SystemName", "Plain"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(server.Mails().size(), 1u);
  EXPECT_FALSE(server.Mails()[0].overTls);
  // rfind("AUTH", 0) returns 0 only when the command begins with AUTH.
  for (const auto &command : server.Commands()) EXPECT_NE(command.rfind("AUTH", 0), 0u);
}

// A run holds its session name for as long as it lives, across processes:
// a second run started while the first is sending ends at step 1 with the
// engine's refusal, and a third one after both finds nothing left.
TEST_F(Routines, RunsInSeparateProcessesNeverSendAnEmailTwice) {
  // 5 ms per accepted mail over 60 rows keeps the first run busy long enough for the second to
  // start while it still holds its session.
  SmtpServerConfig slow;
  slow.acceptDelay = std::chrono::milliseconds(5);  // the first run takes a while
  SmtpTestServer server(slow);
  {
    const PostwrightHost setup;
    StoreAccount(setup, server.Port());
  }
  auto db = MakeSystem("Busy");
  test::QueueNumbered(*db, 60);
  const std::string logs = test::TempDir(name_ + "-logs");
  // run is the command's argument list; each ChildProcess or Run starts a new process from it.
  const auto run = test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=Busy"});

  test::ChildProcess first(run, logs + "/first.log");
  // Waits for the first accepted mail, by which time the first run has linked and holds
  // "BusyDbExternal".
  ASSERT_TRUE(test::WaitUntil([&] { return !server.Mails().empty(); }));
  const auto second = test::Run(run);
  // In the command's printed output the log's line breaks appear as \n.
  EXPECT_NE(second.out.find("Database Connection Error using SessionName: \"BusyDbExternal\", Address \"\"\n"
                            "Session name 'BusyDbExternal' already exists"),
            std::string::npos)
      << second.out;
  // The first run finishes normally, with exit code 0.
  EXPECT_EQ(first.Wait(), 0);
  const auto third = test::Run(run);
  // The third run starts after both others ended, and finds every row already sent.
  EXPECT_EQ(third.out, "There are no messages to send at this time.\n") << third.out;

  // AuditQueue matches rows with deliveries: all 60 rows marked, each delivered once, every mark
  // with its history row and every history row with its mark.
  const auto audit = test::AuditQueue(*db, server.Mails());
  EXPECT_EQ(audit.rows, 60);
  EXPECT_EQ(audit.marked, 60);
  EXPECT_EQ(audit.extraDeliveries, 0);
  EXPECT_EQ(audit.undelivered, 0);
  EXPECT_EQ(audit.markedWithoutHistory + audit.historyWithoutMark, 0);
}

// kill -9 at a random moment of a run: no row is marked that the server did
// not accept, at most the e-mails in flight (the one being marked, the one
// on the wire) are accepted but unmarked, the database is intact, and the
// next run finishes the queue.
TEST_F(Routines, AKilledRunLeavesAtMostTheEmailsInFlightUnmarked) {
  SmtpTestServer server({});
  {
    const PostwrightHost setup;
    StoreAccount(setup, server.Port());
  }
  auto db = MakeSystem("Crash");
  constexpr int kEmails = 300;
  test::QueueNumbered(*db, kEmails);
  std::mt19937 random(std::random_device{}());
  // With 300 rows, moment lies between 1 and 250, so the kill comes at least 50 e-mails before the
  // queue could end.
  const std::size_t moment = std::uniform_int_distribution<std::size_t>(1, kEmails - 50)(random);
  const std::string logs = test::TempDir(name_ + "-logs");
  const auto run = test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=Crash"});

  test::ChildProcess killed(run, logs + "/killed.log");
  // Waiting ends when moment mails have arrived or the child has exited; the exit code below tells
  // which.
  ASSERT_TRUE(test::WaitUntil([&] { return server.Mails().size() >= moment || !killed.Running(); }));
  killed.Kill();
  // A process ended by a signal reports 128 plus the signal number, 137 for SIGKILL; any other
  // code means the run ended by itself.
  ASSERT_EQ(killed.Wait(), 128 + SIGKILL) << "the run ended before the kill";
  const auto afterKill = test::AuditQueue(*db, server.Mails());
  EXPECT_EQ(afterKill.markedUndelivered, 0);
  // At most two rows were accepted but left unmarked by the kill.
  EXPECT_LE(afterKill.deliveredUnmarked, 2);  // the one being marked, the one on the wire
  EXPECT_EQ(afterKill.markedWithoutHistory + afterKill.historyWithoutMark, 0);
  // SQLite's integrity check answers "ok" for an intact file.
  EXPECT_EQ(db->Query("PRAGMA integrity_check").values[0][0], "ok");

  EXPECT_EQ(test::Run(run).exitCode, 0);
  const auto finished = test::AuditQueue(*db, server.Mails());
  EXPECT_EQ(finished.marked, kEmails);
  EXPECT_EQ(finished.undelivered, 0);
  // The second run sends the unmarked rows again, so the extra deliveries equal the count the kill
  // left unmarked.
  EXPECT_EQ(finished.extraDeliveries, afterKill.deliveredUnmarked);
  // Prints the moment and counts, so a run that fails can be read against the point where it was
  // killed.
  std::printf("killed once %zu were accepted: %d marked, %d accepted but unmarked; %zu deliveries for %d rows\n",
              moment, afterKill.marked, afterKill.deliveredUnmarked, server.Mails().size(), kEmails);
}

// A host may stop a run through the progress service: here at 50 %, and by
// Ctrl-C to postwright call. The e-mail in flight finishes, every accepted
// e-mail is marked, the connection ends with QUIT, and the log says so.
TEST_F(Routines, AHostCanStopARunCleanly) {
  SmtpServerConfig slow;
  slow.acceptDelay = std::chrono::milliseconds(20);
  SmtpTestServer server(slow);
  auto db = MakeSystem("Stopping");
  {
    // The progress callback returns true while percentDone is below 50; at 50 the host asks to
    // stop, so with 10 rows the run ends after 5, all marked.
    const PostwrightHost host([](int32_t percentDone) { return percentDone < 50; });
    StoreAccount(host, server.Port());
    test::QueueNumbered(*db, 10);
    const auto r = host.Call("SendSystemEmails", {{"SystemName", "Stopping"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.result->find("Stopped at the host's request after 5 of 10 emails (5 sent). \r"), std::string::npos)
        << *r.result;
    EXPECT_EQ(server.Quits(), 1);
    const auto audit = test::AuditQueue(*db, server.Mails());
    EXPECT_EQ(audit.marked, 5);
    EXPECT_EQ(audit.deliveredUnmarked + audit.markedUndelivered, 0);
  }

  // The second half stops a child process by SIGINT instead of by the callback, against a new
  // server and system.
  SmtpTestServer second(slow);
  {
    const PostwrightHost setup;
    StoreAccount(setup, second.Port());
  }
  db = MakeSystem("Interrupted");
  test::QueueNumbered(*db, 50);
  const std::string log = test::TempDir(name_ + "-logs") + "/run.log";
  test::ChildProcess run(test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=Interrupted"}), log);
  // At least 8 mails are accepted before the signal, unless the child has already exited.
  ASSERT_TRUE(test::WaitUntil([&] { return second.Mails().size() >= 8 || !run.Running(); }));
  run.Signal(SIGINT);
  // 75 is the exit code of the temporary failure that the printed line below names.
  EXPECT_EQ(run.Wait(), 75);
  std::ifstream in(log);
  const std::string printed{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(printed.find("Stopped at the host's request after "), std::string::npos) << printed;
  EXPECT_NE(printed.find("postwright: SendSystemEmails: temporary failure: stopped at the host's request"),
            std::string::npos) << printed;
  EXPECT_EQ(second.Quits(), 1);
  const auto audit = test::AuditQueue(*db, second.Mails());
  EXPECT_EQ(audit.deliveredUnmarked + audit.markedUndelivered, 0);
  // The run stopped before the end of 50 rows but not before the 8 seen.
  EXPECT_LT(audit.marked, 50);
  EXPECT_GE(audit.marked, 8);
}

// Rows no server could take fail one by one with their reason, recorded,
// and the run goes on to the next.
TEST_F(Routines, RowsThatCannotBeSentFailWithTheirReason) {
  SmtpTestServer server({});
  const PostwrightHost host;
  StoreAccount(host, server.Port());
  auto db = MakeSystem("BadRows");
  // The second row's From holds CRLF and a header line; the third To has '>' outside quotes, the
  // fourth hides '<' and '>' inside a quoted local part; only the fifth is valid.
  const struct {
    std::string to, from;
    std::string reason;  // "" for a row that goes
  } rows[] = {
      {"a@example.com", "", "the e-mail has no sender: WhoFrom is empty"},
      {"a@example.com", "app@example.com\r\nBcc: victim@example.com", "the sender holds a line break"},
      {"to>@example.com", "app@example.com", "the recipient 'to' is not a full address (local@domain)"},
      {"\"x>y\"@example.com", "app@example.com", "refusing to send: the address \"x>y\"@example.com holds '<' or '>'"},
      {"ok@example.com", "app@example.com", ""},
  };
  // Rows get IDs 1 to 5 in order, so failure i belongs to CommunicationID i + 1.
  for (const auto &row : rows) mail::QueueEmail(*db, {row.to, row.from, "S", "b", "", ""});
  const auto r = host.Call("SendSystemEmails", {{"SystemName", "BadRows"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(server.Mails().size(), 1u);
  const auto failures = db->Query("SELECT CommunicationID, Reason FROM EmailFailures ORDER BY CommunicationID").values;
  ASSERT_EQ(failures.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(*failures[i][0], std::to_string(i + 1));
    // Each reason is matched as a substring, so the stored text may say more.
    EXPECT_NE(failures[i][1]->find(rows[i].reason), std::string::npos) << *failures[i][1];
  }
  // Failed rows stay queued with status 1 and Sent 0; only row 5 is marked.
  EXPECT_EQ(Marks(*db), "1:1000 2:1000 3:1000 4:1000 5:2111 ");
}

// A mark that cannot be written (here: another process holds the SQLite
// file locked for longer than the busy time-out) stops the run, but the
// Result survives and names every e-mail that went out unmarked, and so do
// the failure records once the database takes writes again.
TEST_F(Routines, ALostMarkStopsTheRunAndNamesTheEmail) {
  // 300 ms per accepted mail keeps the run going long enough for the lock below to catch a mark.
  SmtpServerConfig slow;
  slow.acceptDelay = std::chrono::milliseconds(300);
  SmtpTestServer server(slow);
  {
    const PostwrightHost setup;
    StoreAccount(setup, server.Port());
  }
  auto db = MakeSystem("Locked");
  test::QueueNumbered(*db, 6);
  const std::string log = test::TempDir(name_ + "-logs") + "/run.log";
  test::ChildProcess run(test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=Locked"}), log);
  ASSERT_TRUE(test::WaitUntil([&] { return !server.Mails().empty(); }));
  {
    // A second connection to the same file; BEGIN EXCLUSIVE makes the run's next mark wait on it.
    db::SqliteConnection locker(root_ + "/catalog/Locked.db", false);
    locker.Execute("BEGIN EXCLUSIVE");
    std::this_thread::sleep_for(std::chrono::seconds(13));  // past the 10 s busy time-out of the mark
    locker.Execute("ROLLBACK");
  }
  // The lost mark ends the run with exit code 1.
  EXPECT_EQ(run.Wait(), 1);
  std::ifstream in(log);
  const std::string printed{std::istreambuf_iterator<char>(in), {}};
  // The regex captures the numeric ID after "EML" in the message.
  const std::regex named(R"(EML(\d+) was accepted by the mail server but could not be marked sent \(database is locked\); )"
                         R"(it will go again on the next run)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(printed, match, named)) << printed;
  const auto audit = test::AuditQueue(*db, server.Mails());
  EXPECT_EQ(audit.markedUndelivered, 0);
  EXPECT_GE(audit.deliveredUnmarked, 1);
  const auto reasons = db->Query("SELECT CommunicationID, Reason FROM EmailFailures").values;
  ASSERT_FALSE(reasons.empty());
  // The failure record written once the lock is gone names the same e-mail as the log.
  EXPECT_EQ(*reasons[0][0], match[1].str());
  EXPECT_NE(reasons[0][1]->find("could not be marked sent"), std::string::npos);
  // Every e-mail delivered but unmarked is named in the log.
  for (const auto &id : audit.deliveredUnmarkedIds)
    EXPECT_TRUE(std::regex_search(printed, std::regex("EML" + id + "\\b"))) << id << "\n" << printed;
}

// Anyone who can insert a row names the files: our own secrets, /proc and
// /sys never go, whatever path or link names them; AttachmentFolders keeps
// the rest to its folders; MaxAttachmentSize refuses before a byte is sent.
TEST_F(Routines, HostileAttachmentsNeverLeave) {
  SmtpTestServer server({});
  const PostwrightHost host;
  StoreAccount(host, server.Port());
  auto db = MakeSystem("Hostile");
  const std::string files = test::TempDir(name_ + "-files");
  const std::string outgoing = files + "/outgoing";
  std::filesystem::create_directories(outgoing);
  std::ofstream(outgoing + "/report.csv") << "1,2\n";
  std::ofstream(outgoing + "/big.bin") << std::string(5000, 'b');
  std::ofstream(files + "/elsewhere.txt") << "not for mailing\n";
  // innocent.txt is a link inside the allowed folder that points at the settings file, so the
  // check must follow it to the target.
  std::filesystem::create_symlink(settings_, outgoing + "/innocent.txt");
  // Takes the last regular file it can list under /sys/kernel, and keeps the default path if there
  // is none.
  std::string sysFile = "/sys/kernel/uevent_seqnum";  // any regular file under /sys will do
  for (const auto &entry : std::filesystem::directory_iterator("/sys/kernel", std::filesystem::directory_options::skip_permission_denied))
    if (entry.is_regular_file()) sysFile = entry.path();
  std::string registryFile;
  // The last regular file anywhere under the registry folder.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(std::getenv("POSTWRIGHT_REGISTRY")))
    if (entry.is_regular_file()) registryFile = entry.path();
  const ini::IniFile file(settings_);
  file.WriteString(mail::kSettingsSection, "AttachmentFolders", outgoing);
  // 4096 bytes is under big.bin's 5000, so that row must be refused.
  file.WriteInteger(mail::kSettingsSection, "MaxAttachmentSize", 4096);

  const struct {
    std::string attachment;
    std::string outcome;  // "sent", "sent without it: <note>" or "failed: <reason>"
  } cases[] = {
      {outgoing + "/report.csv", "sent"},
      {settings_, "failed: is one of Postwright's own or the system's private files"},
      {outgoing + "/innocent.txt", "failed: is one of Postwright's own or the system's private files"},
      {"/proc/self/environ", "failed: is one of Postwright's own or the system's private files"},
      {sysFile, "failed: is one of Postwright's own or the system's private files"},
      {registryFile, "failed: is one of Postwright's own or the system's private files"},
      {root_ + "/catalog/postwright-engine.ini", "failed: is one of Postwright's own or the system's private files"},
      {outgoing + "/big.bin", "failed: is 5000 bytes, over MaxAttachmentSize (4096)"},
      {files + "/elsewhere.txt", "sent without it: is not under AttachmentFolders, so it was left out"},
  };
  for (const auto &c : cases)
    mail::QueueEmail(*db, {"to@example.com", "app@example.com", c.attachment, "b", "", c.attachment});
  const auto r = host.Call("SendSystemEmails", {{"SystemName", "Hostile"}});
  ASSERT_TRUE(r.ok) << r.error;

  // Keyed by subject, which is the attachment path.
  std::map<std::string, test::ParsedMail> delivered;
  for (const auto &mail : server.Mails()) {
    const auto parsed = test::ParseMail(mail.data);
    delivered[parsed.subject] = parsed;
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.attachment);
    // GROUP_CONCAT joins every failure reason of the row with " | ", or gives NULL when there is
    // none, read as "".
    const auto row = db->Query("SELECT c.Sent, (SELECT GROUP_CONCAT(Reason, ' | ') FROM EmailFailures f "
                               "WHERE f.CommunicationID = c.ID) FROM Communications c WHERE c.Title = $1",
                               {c.attachment}).values.at(0);
    const std::string reasons = row[1].value_or("");
    const auto mail = delivered.find(c.attachment);
    if (c.outcome == "sent") {
      ASSERT_NE(mail, delivered.end());
      ASSERT_EQ(mail->second.parts.size(), 2u);
      EXPECT_EQ(mail->second.parts[1].decoded, "1,2\n");
      EXPECT_EQ(reasons, "");
    } else if (c.outcome.rfind("sent without it: ", 0) == 0) {
      ASSERT_NE(mail, delivered.end());
      EXPECT_EQ(mail->second.parts.size(), 1u);
      EXPECT_NE(mail->second.parts[0].decoded.find("UNABLE TO ADD ATTACHMENT"), std::string::npos);
      EXPECT_EQ(row[0].value_or(""), "1");
      // substr(17) drops the prefix "sent without it: ", which is 17 characters long.
      EXPECT_NE(reasons.find(c.outcome.substr(17)), std::string::npos) << reasons;
    } else {
      // A refused row's mail must not arrive at all.
      EXPECT_EQ(mail, delivered.end()) << "a secret went out";
      EXPECT_EQ(row[0].value_or(""), "0");
      // substr(8) drops the prefix "failed: ".
      EXPECT_NE(reasons.find(c.outcome.substr(8)), std::string::npos) << reasons;
    }
  }
}

// The queue reads Unicode from the database: subjects and names arrive
// whole (RFC 2047), a domain goes out as its A-label, and a local part that
// is not ASCII goes with SMTPUTF8 or not at all.
TEST_F(Routines, UnicodeFromTheQueueArrivesWhole) {
  // Runs twice, once with a server that offers SMTPUTF8 and once without, with a different system
  // each pass so each has its own database.
  for (const bool smtpUtf8 : {true, false}) {
    SCOPED_TRACE(smtpUtf8 ? "server offers SMTPUTF8" : "server without SMTPUTF8");
    SmtpServerConfig config;
    config.offerSmtpUtf8 = smtpUtf8;
    SmtpTestServer server(config);
    const PostwrightHost host;
    StoreAccount(host, server.Port());
    auto db = MakeSystem(smtpUtf8 ? "Unicode" : "UnicodeNoUtf8");
    // The display name and the subject carry non-ASCII letters, and the domain bücher.example must
    // go out as its A-label.
    mail::QueueEmail(*db, {"Jürgen Öl <jo@bücher.example>", "app@example.com", "Grüße 日本", "Grüße", "", ""});
    mail::QueueEmail(*db, {"用户@例子.广告", "app@example.com", "二", "b", "", ""});
    const auto r = host.Call("SendSystemEmails", {{"SystemName", smtpUtf8 ? "Unicode" : "UnicodeNoUtf8"}});
    ASSERT_TRUE(r.ok) << r.error;
    const auto mails = server.Mails();
    // Without SMTPUTF8 the second row, whose local part is not ASCII, is not sent, so only one
    // mail arrives.
    ASSERT_EQ(mails.size(), smtpUtf8 ? 2u : 1u);
    const auto first = test::ParseMail(mails[0].data);
    EXPECT_EQ(first.subject, "Grüße 日本");
    EXPECT_NE(first.to.find("Jürgen Öl"), std::string::npos) << first.to;
    // The envelope carries the A-label form of the domain, not the original letters.
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"jo@xn--bcher-kva.example"});
    if (smtpUtf8) {
      EXPECT_EQ(mails[1].recipients, std::vector<std::string>{"用户@xn--fsqu00a.xn--4rr70v"});
    } else {
      // Instead of a delivery, the row gets a failure record naming the missing SMTPUTF8.
      EXPECT_NE(db->Query("SELECT Reason FROM EmailFailures").values.at(0)[0].value_or("").find("does not offer SMTPUTF8"),
                std::string::npos);
    }
  }
}

// Why an e-mail did not go is kept: a 550 and a 451 each leave a failure
// record with the server's reply, their rows stay queued, and the operator
// sees them in queue list and queue show.
TEST_F(Routines, RefusedEmailsStayQueuedWithTheServersReplyRecorded) {
  SmtpServerConfig config;
  config.rejectRecipients = {"gone@example.com"};
  config.deferRecipients = {"later@example.com"};
  SmtpTestServer server(config);
  const PostwrightHost host;
  StoreAccount(host, server.Port());
  auto db = MakeSystem("Refusals");
  for (const char *to : {"a@example.com", "gone@example.com", "later@example.com", "b@example.com"})
    mail::QueueEmail(*db, {to, "me@example.com", std::string("To ") + to, "b", "", ""});

  const auto r = test::Run(test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=Refusals"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;  // one refusal was permanent; with only the 451 it would be 75
  EXPECT_NE(r.err.find("postwright: SendSystemEmails: failed: 550 5.1.1 <gone@example.com>"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Completed sending ... 4 emails"), std::string::npos) << r.out;
  // The summary counts the two rows sent, the two refused and the two still queued.
  EXPECT_NE(r.err.find("postwright: SendSystemEmails: 2 sent, 2 failed, 2 still queued\n"), std::string::npos) << r.err;
  // Rows 2 and 3, refused permanently and temporarily, both stay queued.
  EXPECT_EQ(Marks(*db), "1:2111 2:1000 3:1000 4:2111 ");
  const auto failures = db->Query("SELECT CommunicationID, ReplyCode, Reason, FailedAt IS NOT NULL FROM EmailFailures ORDER BY ID").values;
  ASSERT_EQ(failures.size(), 2u);
  // The columns are CommunicationID, ReplyCode, Reason, and 1 for a set FailedAt.
  EXPECT_EQ(*failures[0][0] + " " + *failures[0][1] + " " + *failures[0][2] + " " + *failures[0][3],
            "2 550 550 5.1.1 <gone@example.com>: Recipient address rejected 1");
  EXPECT_EQ(*failures[1][0] + " " + *failures[1][1] + " " + *failures[1][2],
            "3 451 451 4.3.0 <later@example.com>: Temporary lookup failure");

  const auto list = test::RunPostwright({"queue", "list", "Refusals"});
  // A tab-separated line: ID, status, recipient, subject, Sent 0, an empty date, one attempt, and
  // the last error.
  EXPECT_NE(list.out.find("2\tEmail Ready To Send\tgone@example.com\tTo gone@example.com\t0\t\t1\t"
                          "550 5.1.1 <gone@example.com>: Recipient address rejected\n"),
            std::string::npos)
      << list.out;
  // The same forms as on PostgreSQL: Sent 1 or 0, the date to the second.
  const auto sent = test::RunPostwright({"queue", "list", "Refusals", "--status", "Email Sent", "--limit", "1", "--json"});
  // The JSON form shows Sent as true and the date to the second.
  EXPECT_TRUE(std::regex_match(sent.out, std::regex(R"(\[\n \{"id": 1, "status": "Email Sent", "to": "a@example.com", )"
                                                    R"("subject": "To a@example.com", "sent": true, "dateSent": )"
                                                    R"("\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "attempts": 0, "lastError": null\}\n\]\n)")))
      << sent.out;
  const auto show = test::RunPostwright({"queue", "show", "Refusals", "3"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_NE(show.out.find("Status: Email Ready To Send\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  failed: 451 451 4.3.0 <later@example.com>: Temporary lookup failure\n"), std::string::npos)
      << show.out;
  EXPECT_NE(test::RunPostwright({"queue", "show", "Refusals", "1"}).out.find("  EmailSent\n"), std::string::npos);
  // Text, zero, and a number followed by SQL are each refused with exit code 2 and the same
  // message.
  for (const char *id : {"abc", "0", "1 OR 1=1"}) {
    const auto bad = test::RunPostwright({"queue", "show", "Refusals", id});
    EXPECT_EQ(bad.exitCode, 2) << id;
    EXPECT_NE(bad.err.find("the e-mail ID must be a whole number above 0"), std::string::npos) << bad.err;
  }
  // A valid number with no row gets a message of its own.
  EXPECT_NE(test::RunPostwright({"queue", "show", "Refusals", "99"}).err.find("there is no queued e-mail with the ID 99"),
            std::string::npos);

  // The next run tries them again, and records the second attempt.
  test::Run(test::PostwrightArgv({"call", "SendSystemEmails", "SystemName=Refusals"}));
  // The second run adds a second failure record for row 2, so its count is 2.
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM EmailFailures WHERE CommunicationID = 2").values[0][0], "2");
}

}  // namespace
}  // namespace pw
