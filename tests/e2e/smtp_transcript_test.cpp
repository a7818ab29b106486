// Transcript tests: a server whose replies are scripted, and exactly what
// our client sent back, through the routines as a database server calls
// them. Every case runs twice: with each reply written whole, and written
// one byte at a time.
#include <sys/stat.h>

#include <fstream>

#include "tests/e2e/local_routines_fixture.h"
#include "tests/support/file_access.h"
#include "tests/support/mail_parser.h"
#include "tests/support/smtp_test_server.h"

namespace pw::e2e {
namespace {

using test::SmtpServerConfig;
using test::SmtpTestServer;

// Selects which routine a transcript drives; the test and Run branch on it for the calls made, the
// body check and the failure-record check.
enum class Client {
  Direct,  // "Postwright": one e-mail to a@example.com
  Queue,   // "SendSystemEmails" on three queued e-mails; the middle one has an attachment
};

// One scripted case, run once with replies written whole and once byte by byte. Both passes
// compare sent exactly with Sent(server) and search the output for said; saidWhole is searched
// only in the whole pass. delivered is compared with the count of accepted mails, and body is
// checked only for a direct send that delivered one mail.
struct Transcript {
  const char *name;
  Client client;
  SmtpServerConfig server;
  std::vector<std::string> sent;  // what the client sent (EHLO and HELO without their argument)
  std::string said;               // a text the routine's log or error holds, however the bytes came
  std::string saidWhole = {};     // with replies written whole: the precise reason
  std::size_t delivered = 0;
  std::string body = "Hello";
  bool unreadableAttachment = false;
};

// Keys name the point a reply answers, such as "EHLO", "STARTTLS" or "GREETING". The first
// transcript passes false, so its STARTTLS exchange carries no AUTH LOGIN offer.
SmtpServerConfig Scripted(std::map<std::string, std::string> replies, bool offerAuthLogin = true) {
  SmtpServerConfig config;
  config.replies = std::move(replies);
  config.offerAuthLogin = offerAuthLogin;
  return config;
}

// The transcript expects a time-out even though every byte arrives inside the 500 ms that Run
// sets. The limit must therefore apply to the reply as a whole, and the client sends nothing, so
// its expected list is empty.
SmtpServerConfig Trickling() {
  SmtpServerConfig config;
  config.replies = {{"GREETING", "220 localhost ESMTP a very slow server indeed\r\n"}};
  config.byteAtATime = true;
  config.byteDelay = std::chrono::milliseconds(40);  // 46 bytes: 1.8 s, each within the 500 ms time-out
  return config;
}

// A fixed port, so the server's constructor can throw; the test skips the case outside CI. Its
// transcripts have neither STARTTLS nor a second EHLO.
SmtpServerConfig ImplicitTlsOn465() {
  SmtpServerConfig config;
  config.tls = SmtpServerConfig::Tls::Implicit;
  config.port = 465;
  return config;
}

// The opening every successful STARTTLS transcript shares; the credentials entry must match the
// server's command list exactly.
const std::vector<std::string> kLogin = {"EHLO", "STARTTLS", "EHLO", "AUTH LOGIN", "(credentials for sender@example.com)"};

// Appends more to a copy of first; for example Then(kLogin, kOneEmail) gives eight entries.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string> &more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The direct sender closes without QUIT once the e-mail is accepted.
const std::vector<std::string> kOneEmail = {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@example.com>", "DATA"};
// Each queued e-mail that reaches the server adds these three commands. With the unreadable
// attachment only two copies appear, because e-mail two fails before MAIL FROM.
const std::vector<std::string> kQueued = {"MAIL FROM:<app@example.com>", "RCPT TO:<to@example.com>", "DATA"};

const Transcript kTranscripts[] = {
    {"plaintext injected after the STARTTLS reply", Client::Direct,
     Scripted({{"STARTTLS", "220 go\r\n250-injected\r\n250 AUTH LOGIN\r\n"}}, false), {"EHLO", "STARTTLS"},
     "Unable to continue, connection to email server failed.", "sent 30 bytes after its STARTTLS reply"},
    {"a code followed by neither blank nor -", Client::Direct, Scripted({{"EHLO", "2500x greets you\r\n"}}), {"EHLO"},
     "Unable to continue, connection to email server failed.", "sent something that is no SMTP reply: 2500x greets you"},
    {"lines of one reply with different codes", Client::Direct,
     Scripted({{"EHLO", "250-localhost\r\n220-STARTTLS\r\n250 AUTH LOGIN\r\n"}}), {"EHLO"},
     "Unable to continue, connection to email server failed.", "carry different codes (250, then 220)"},
    {"a server that trickles its greeting", Client::Direct, Trickling(), {},
     "timed out after 500 ms waiting for the server's reply"},
    {"421 to EHLO ends the conversation", Client::Direct,
     Scripted({{"EHLO", "421 4.3.2 Service shutting down\r\n"}}), {"EHLO"},
     "421 4.3.2 Service shutting down"},
    {"only a 5xx to EHLO brings HELO", Client::Direct,
     Scripted({{"EHLO", "502 5.5.1 Command not implemented\r\n"}}), {"EHLO", "HELO", "QUIT"},
     "does not offer STARTTLS"},
    {"an unreadable attachment in a queue of three", Client::Queue, {},
     Then(kLogin, Then(Then(kQueued, kQueued), {"QUIT"})), "Completed sending ... 3 emails", "", 2, "Hello", true},
    {"a 1,200-character line", Client::Direct, {}, Then(kLogin, kOneEmail), "sent successfully", "", 1,
     std::string(1200, 'x')},
    {"port 465, direct", Client::Direct, ImplicitTlsOn465(),
     Then({"EHLO", "AUTH LOGIN", "(credentials for sender@example.com)"}, kOneEmail), "sent successfully", "", 1},
    {"port 465, queue", Client::Queue, ImplicitTlsOn465(),
     {"EHLO", "AUTH LOGIN", "(credentials for sender@example.com)", kQueued[0], kQueued[1], kQueued[2], kQueued[0],
      kQueued[1], kQueued[2], kQueued[0], kQueued[1], kQueued[2], "QUIT"},
     "Completed sending ... 3 emails", "", 3},
};

// Cuts an "EHLO host" or "HELO host" line down to its four-letter verb; the rfind at 0 is a prefix
// test. Every other line is kept whole.
std::vector<std::string> Sent(const SmtpTestServer &server) {
  std::vector<std::string> sent;
  for (const auto &line : server.Commands())
    sent.push_back(line.rfind("EHLO ", 0) == 0 || line.rfind("HELO ", 0) == 0 ? line.substr(0, 4) : line);
  return sent;
}

class Transcripts : public Routines {
 protected:
  // What the routine said (its log, or the error of a failed call), and for
  // the queue the failure records it left.
  std::pair<std::string, std::string> Run(const Transcript &t, uint16_t port, const std::string &system) {
    const PostwrightHost host;
    StoreAccount(host, port);
    // A short read limit, so the trickling greeting fails in well under its 1.8 s.
    ini::IniFile(settings_).WriteInteger(mail::kSettingsSection, "ReadTimeout", 500);
    const std::string attachment = test::TempDir(system) + "/figures.csv";
    std::ofstream(attachment) << "1,2,3\n";
    // Mode 0 on the file is what the unreadableAttachment case relies on.
    if (t.unreadableAttachment) chmod(attachment.c_str(), 0);
    const test::WithoutFileAccessOverride asAnyUser;
    if (t.client == Client::Direct) {
      const auto r = host.Call("Postwright", {{"To", "a@example.com"}, {"Subject", "S"}, {"Body", t.body}, {"Attachments", ""}});
      // The direct sender leaves no failure records, so the second part stays empty.
      return {r.ok ? r.result.value_or("") : r.error, ""};
    }
    auto db = MakeSystem(system);
    // Only "two" carries the attachment. In a fresh system it gets CommunicationID 2, the ID the
    // failure check looks for.
    for (const char *subject : {"one", "two", "three"})
      mail::QueueEmail(*db, {"to@example.com", "app@example.com", subject, "body", "",
                             std::string(subject) == "two" ? attachment : ""});
    const auto r = host.Call("SendSystemEmails", {{"SystemName", system}});
    std::string failures;
    // Each record becomes "id: reason\n"; a null reason becomes empty text.
    for (const auto &row : db->Query("SELECT CommunicationID, Reason FROM EmailFailures").values)
      failures += *row[0] + ": " + row[1].value_or("") + "\n";
    return {r.ok ? r.result.value_or("") : r.error, failures};
  }
};

TEST_F(Transcripts, EachFaultOfTheServerEndsTheWayItShould) {
  std::vector<std::string> skipped;
  // Each pass gets its own system, Transcript0, Transcript1 and so on, so the queue IDs start
  // afresh every time.
  int index = 0;
  for (const Transcript &t : kTranscripts) {
    for (const bool byteWise : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (byteWise ? ", byte by byte" : ", replies whole"));
      SmtpServerConfig config = t.server;
      // Trickling already writes byte by byte, so both of its passes do.
      config.byteAtATime = config.byteAtATime || byteWise;
      std::unique_ptr<SmtpTestServer> server;
      try {
        server = std::make_unique<SmtpTestServer>(config);
      } catch (const std::runtime_error &e) {
        // Only a fixed-port server may be skipped, and never under CI; any other failure to start
        // is rethrown.
        if (config.port != 0 && !std::getenv("CI")) {  // 465 needs root; CI runs as root
          skipped.push_back(std::string(t.name) + ": " + e.what());
          continue;
        }
        throw;
      }
      const auto [said, failures] = Run(t, server->Port(), "Transcript" + std::to_string(index++));
      EXPECT_EQ(Sent(*server), t.sent);
      EXPECT_NE(said.find(t.said), std::string::npos) << said;
      // The byte-wise pass is held only to said, not to the precise reason.
      if (!byteWise && !t.saidWhole.empty()) {
        EXPECT_NE(said.find(t.saidWhole), std::string::npos) << said;
      }
      const auto mails = server->Mails();
      EXPECT_EQ(mails.size(), t.delivered);
      // Checked on every pass: credentials never appear before TLS, and each routine uses at most
      // one connection.
      EXPECT_FALSE(server->CredentialsSeenInClear());
      EXPECT_LE(server->Connections(), 1);
      if (t.client == Client::Direct && mails.size() == 1) {
        // The decoded first part is the body with a CRLF line end added.
        EXPECT_EQ(test::ParseMail(mails[0].data).parts.at(0).decoded, t.body + "\r\n");
      }
      if (t.unreadableAttachment) {
        EXPECT_NE(failures.find("2: could not read the attachment "), std::string::npos) << failures;
        EXPECT_NE(failures.find("figures.csv: Permission denied"), std::string::npos) << failures;
      } else if (t.client == Client::Queue) {
        EXPECT_EQ(failures, "");
      }
    }
  }
  // The skip is reported only after all other cases have run, naming the first case that was
  // skipped.
  if (!skipped.empty()) GTEST_SKIP() << "not run here: " << skipped.front();
}

}  // namespace
}  // namespace pw::e2e
