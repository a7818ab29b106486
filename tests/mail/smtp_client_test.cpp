// The SMTP conversation on the wire, as the server saw it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/smtp/smtp_client.h"
#include "platform/smtp/smtp_error.h"
#include "tests/support/smtp_test_server.h"

namespace pw::smtp {
namespace {

using test::SmtpServerConfig;
using test::SmtpTestServer;

// Writes one message in a single chunk that is already dot-stuffed. The server removes one dot, so
// the tests expect ".dot" in the stored data.
void WriteHello(const smtp::ChunkSink &sink) { sink("Subject: t\r\n\r\n..dot\r\nend\r\n"); }

// Keeps the first word of each command the server recorded. How the server records credential
// lines is shown by the "(credentials" entry in the expected lists.
std::vector<std::string> Verbs(const SmtpTestServer &server) {
  std::vector<std::string> verbs;
  for (const auto &line : server.Commands()) verbs.push_back(line.substr(0, line.find(' ')));
  return verbs;
}

// One connection with STARTTLS, AUTH LOGIN, two messages and QUIT.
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
  // EHLO comes again after STARTTLS. The first message's two RCPTs share one MAIL and one DATA.
  EXPECT_EQ(Verbs(server), (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH", "(credentials", "MAIL", "RCPT",
                                                     "RCPT", "DATA", "MAIL", "RCPT", "DATA", "QUIT"}));
  ASSERT_EQ(server.Mails().size(), 2u);
  EXPECT_EQ(server.Mails()[0].data, "Subject: t\r\n\r\n.dot\r\nend\r\n");
  // Both messages and the QUIT went over the same single connection.
  EXPECT_EQ(server.Connections(), 1);
}

// A refused recipient must fail only that e-mail, so the next e-mail can use the same connection.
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
    // The reply is split into its code 550 and the enhanced code 5.1.1. what() gives the whole
    // reply line.
    EXPECT_EQ(e.Code(), 550);
    EXPECT_EQ(e.EnhancedCode(), "5.1.1");
    EXPECT_STREQ(e.what(), "550 5.1.1 <bad@example.com>: Recipient address rejected");
  }
  client.Send("s@example.com", {"good@example.com"}, WriteHello);
  EXPECT_EQ(server.Mails().size(), 1u);
  // Pipelined, the refused RCPT and the DATA that found no recipient are answered before RSET.
  EXPECT_EQ(Verbs(server), (std::vector<std::string>{"EHLO", "MAIL", "RCPT", "DATA", "RSET", "MAIL", "RCPT", "DATA"}));
}

// Addresses holding CR, LF or angle brackets are refused, and so is AUTH on an unencrypted
// connection. All are refused before anything reaches the server, so the server saw only the EHLO
// from Connect.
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

// Each operation only from the states it needs; from any other it raises
// before a byte goes out.
TEST(SmtpClient, OperationsFromTheWrongStateRaiseWithoutTouchingTheWire) {
  using State = SmtpClient::State;
  SmtpTestServer server({});
  SmtpClient client;
  // Runs an operation that must fail. It checks the error text exactly, that the server recorded
  // no new command, and that CurrentState did not change.
  const auto refused = [&](const std::function<void()> &operation, const std::string &message) {
    const auto before = server.Commands().size();
    const State state = client.CurrentState();
    try {
      operation();
      ADD_FAILURE() << "allowed: " << message;
    } catch (const SmtpError &e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(server.Commands().size(), before) << message;
    EXPECT_EQ(client.CurrentState(), state) << message;
  };
  const auto send = [&] { client.Send("s@example.com", {"r@example.com"}, WriteHello); };
  const auto login = [&] { client.AuthLogin("sender@example.com", "s3cret"); };

  // The walk goes through the states in order: Disconnected, Clear after Connect, Secure after
  // StartTls, Authenticated after AuthLogin, and Disconnected again after Quit. Each is probed
  // with operations it must refuse.
  refused(send, "not connected to a mail server");
  refused([&] { client.StartTls(); }, "not connected to a mail server");
  client.Connect("localhost", server.Port(), TlsMode::None, {});
  EXPECT_EQ(client.CurrentState(), State::Clear);
  refused(login, "refusing to send credentials to localhost over an unencrypted connection");
  refused([&] { client.Connect("localhost", server.Port(), TlsMode::None, {}); },
          "already connected to the mail server localhost");
  client.StartTls();
  EXPECT_EQ(client.CurrentState(), State::Secure);
  refused([&] { client.StartTls(); }, "the connection to localhost is already encrypted");
  login();
  EXPECT_EQ(client.CurrentState(), State::Authenticated);
  refused(login, "already logged in to localhost");
  send();
  client.Quit();
  EXPECT_EQ(client.CurrentState(), State::Disconnected);
  refused(send, "not connected to a mail server");
  EXPECT_FALSE(server.CredentialsSeenInClear());
}

// Feeds lines to ReplyReader one at a time. For the cases it accepts, code, enhancedCode and lines
// must match. For the cases it rejects, the error must begin with the given text.
TEST(ReplyReader, HoldsTheServerToTheGrammar) {
  struct Case {
    std::vector<std::string> lines;
    int code;              // 0: refused
    std::string enhanced;  // or the start of the error
  };
  // An enhanced code is kept only if its first digit matches the first digit of the reply code.
  // Its later numbers may have one to three digits, and it must be followed by a blank or by the
  // end of the line. This is why "550 4.1.1", "2.1000.0" and "2.1.0x" keep none.
  const Case cases[] = {
      {{"250 ok"}, 250, ""},
      {{"250"}, 250, ""},
      {{"250-first", "250-second", "250 last"}, 250, ""},
      {{"550 5.1.1 <a@b>: unknown"}, 550, "5.1.1"},
      {{"250 2.0.0"}, 250, "2.0.0"},
      {{"451-4.3.0 try", "451 4.3.0 later"}, 451, "4.3.0"},
      {{"550 4.1.1 class differs from the code"}, 550, ""},
      {{"250 2.1000.0 too many digits"}, 250, ""},
      {{"250 2.1.0x not followed by a blank"}, 250, ""},
      {{"2500x ok"}, 0, "the server mx sent something that is no SMTP reply: 2500x ok"},
      {{"25 short"}, 0, "the server mx sent something that is no SMTP reply: 25 short"},
      {{"abc ok"}, 0, "the server mx sent something that is no SMTP reply: abc ok"},
      {{"250-a", "220 b"}, 0, "the server mx sent a reply whose lines carry different codes (250, then 220)"},
      {std::vector<std::string>(101, "250-more"), 0, "the server mx sent a reply of more than 100 lines or 16 KiB"},
      {{"250-" + std::string(9000, 'x'), "250-" + std::string(9000, 'x')}, 0, "the server mx sent a reply of more than"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines.front().substr(0, 40));
    ReplyReader reader("mx");
    try {
      bool complete = false;
      // Add returns true only for the line that ends the reply. The loop keeps the value from the
      // last line.
      for (const auto &line : c.lines) complete = reader.Add(line);
      EXPECT_TRUE(complete);
      EXPECT_EQ(reader.Result().code, c.code);
      EXPECT_EQ(reader.Result().enhancedCode, c.enhanced);
      EXPECT_EQ(reader.Result().lines, c.lines);
    } catch (const SmtpError &e) {
      EXPECT_EQ(c.code, 0) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.enhanced, 0), 0u) << e.what();
    }
  }
}

// With PIPELINING the envelope goes out in one write; DATA joins it only for
// a single recipient. A refusal anywhere still fails the e-mail alone.
TEST(SmtpClient, PipelinedTranscripts) {
  using Batches = std::vector<std::vector<std::string>>;
  struct Case {
    const char *name;
    SmtpServerConfig server;
    std::vector<std::vector<std::string>> emails;  // recipients of each e-mail, sent in turn
    std::vector<int> outcomes;                     // 0 delivered, else the reply code raised
    Batches batches;                               // after EHLO, up to QUIT
  };
  // deferringData and noPipelining start as copies of refusing. Each then changes one setting: a
  // 451 reply to DATA, or no PIPELINING offer.
  SmtpServerConfig refusing;
  refusing.tls = SmtpServerConfig::Tls::None;
  refusing.rejectRecipients = {"bad@example.com", "worse@example.com"};
  SmtpServerConfig deferringData = refusing;
  deferringData.replies = {{"DATA", "451 4.3.0 Try again later\r\n"}};
  SmtpServerConfig noPipelining = refusing;
  noPipelining.offerPipelining = false;
  // Each inner list is one write the server received. With three recipients, DATA stays out of the
  // envelope batch and RSET follows the 550. An e-mail with one recipient carries DATA in its
  // batch, and that DATA is answered before the RSET.
  const Case cases[] = {
      {"one refused recipient of three", refusing,
       {{"a@example.com", "bad@example.com", "c@example.com"}, {"d@example.com"}}, {550, 0},
       {{"MAIL FROM:<s@example.com>", "RCPT TO:<a@example.com>", "RCPT TO:<bad@example.com>", "RCPT TO:<c@example.com>"},
        {"RSET"},
        {"MAIL FROM:<s@example.com>", "RCPT TO:<d@example.com>", "DATA"}}},
      {"every recipient refused", refusing,
       {{"bad@example.com"}, {"bad@example.com", "worse@example.com"}, {"d@example.com"}}, {550, 550, 0},
       {{"MAIL FROM:<s@example.com>", "RCPT TO:<bad@example.com>", "DATA"},
        {"RSET"},
        {"MAIL FROM:<s@example.com>", "RCPT TO:<bad@example.com>", "RCPT TO:<worse@example.com>"},
        {"RSET"},
        {"MAIL FROM:<s@example.com>", "RCPT TO:<d@example.com>", "DATA"}}},
      {"451 on DATA", deferringData, {{"a@example.com"}}, {451},
       {{"MAIL FROM:<s@example.com>", "RCPT TO:<a@example.com>", "DATA"}, {"RSET"}}},
      {"a server without PIPELINING", noPipelining, {{"a@example.com", "b@example.com"}}, {0},
       {{"MAIL FROM:<s@example.com>"}, {"RCPT TO:<a@example.com>"}, {"RCPT TO:<b@example.com>"}, {"DATA"}}},
  };
  for (const Case &c : cases) {
    // Every case runs twice. The second run sets byteAtATime, and the trace labels it "byte by
    // byte".
    for (const bool byteWise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteWise ? ", byte by byte" : ""));
      SmtpServerConfig config = c.server;
      config.byteAtATime = byteWise;
      SmtpTestServer server(config);
      SmtpClient client;
      client.Connect("127.0.0.1", server.Port(), TlsMode::None, {});
      std::size_t delivered = 0;
      for (std::size_t i = 0; i < c.emails.size(); ++i) {
        int outcome = 0;
        try {
          client.Send("s@example.com", c.emails[i], WriteHello);
          ++delivered;
        } catch (const SmtpReplyError &e) {
          outcome = e.Code();
        }
        EXPECT_EQ(outcome, c.outcomes[i]) << "e-mail " << i + 1;
      }
      client.Quit();
      Batches batches = server.Batches();
      ASSERT_GE(batches.size(), 2u);
      // The first batch (EHLO) and the last (QUIT) are dropped before comparing.
      EXPECT_EQ(Batches(batches.begin() + 1, batches.end() - 1), c.batches);
      // Every e-mail that did not throw must have reached the server.
      EXPECT_EQ(server.Mails().size(), delivered);
      EXPECT_EQ(server.Connections(), 1);
    }
  }
}

// A domain that is not ASCII goes out as its A-label; a local part that is
// not ASCII needs SMTPUTF8, and without it the e-mail is refused, never sent
// to a mangled address.
TEST(SmtpClient, InternationalAddresses) {
  // A domain that is not ASCII must go out as the A-labels listed here. A local part that is not
  // ASCII needs SMTPUTF8 on MAIL. Without SMTPUTF8, the error must be of Kind Local and nothing
  // but EHLO and QUIT may be sent.
  const struct {
    std::string to;
    bool serverOffersSmtpUtf8;
    std::vector<std::string> sent;  // after EHLO; empty: refused before the wire
  } cases[] = {
      {"ann@bücher.example", false, {"MAIL FROM:<s@example.com>", "RCPT TO:<ann@xn--bcher-kva.example>", "DATA"}},
      {"用户@例子.广告", true, {"MAIL FROM:<s@example.com> SMTPUTF8", "RCPT TO:<用户@xn--fsqu00a.xn--4rr70v>", "DATA"}},
      {"用户@例子.广告", false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.to + (c.serverOffersSmtpUtf8 ? " with SMTPUTF8" : ""));
    SmtpServerConfig config;
    config.tls = SmtpServerConfig::Tls::None;
    config.offerSmtpUtf8 = c.serverOffersSmtpUtf8;
    SmtpTestServer server(config);
    SmtpClient client;
    client.Connect("127.0.0.1", server.Port(), TlsMode::None, {});
    try {
      client.Send("s@example.com", {c.to}, WriteHello);
      EXPECT_FALSE(c.sent.empty()) << "sent";
    } catch (const SmtpError &e) {
      EXPECT_TRUE(c.sent.empty()) << e.what();
      EXPECT_EQ(e.Kind(), Trouble::Local);
      EXPECT_NE(std::string(e.what()).find("does not offer SMTPUTF8"), std::string::npos) << e.what();
    }
    client.Quit();
    auto sent = server.Commands();
    // Only the commands between EHLO and QUIT are compared.
    sent.erase(sent.begin());  // EHLO
    sent.pop_back();           // QUIT
    EXPECT_EQ(sent, c.sent);
  }
}

// The reply to the end of data may take its time (RFC 5321: at least ten
// minutes): a server still accepting the e-mail must not make it go twice.
TEST(SmtpClient, TheEndOfDataWaitsLongerThanReadTimeout) {
  // The server waits 900 ms before accepting the data, but only 200 ms are allowed for a reply.
  // The send succeeds only if the end-of-data wait is not bound by timeouts.reply.
  SmtpServerConfig slow;
  slow.tls = SmtpServerConfig::Tls::None;
  slow.acceptDelay = std::chrono::milliseconds(900);
  SmtpTestServer server(slow);
  SmtpClient client;
  Timeouts timeouts;
  timeouts.reply = std::chrono::milliseconds(200);
  client.Connect("127.0.0.1", server.Port(), TlsMode::None, timeouts);
  EXPECT_NO_THROW(client.Send("s@example.com", {"a@example.com"}, WriteHello));
  EXPECT_EQ(server.Mails().size(), 1u);
}

// A server that takes two recipients per transaction (452 beyond, RFC 5321
// 4.5.3.1.10): the rest go in a further transaction on the same connection,
// with the same message.
TEST(SmtpClient, RecipientsBeyondA452GoInAFurtherTransaction) {
  // With two recipients per transaction, five recipients become three transactions of 2, 2 and 1,
  // all with the same data, with and without pipelining.
  for (const bool pipelining : {true, false}) {
    SCOPED_TRACE(pipelining ? "pipelined" : "in turn");
    SmtpServerConfig config;
    config.tls = SmtpServerConfig::Tls::None;
    config.offerPipelining = pipelining;
    config.maxRecipients = 2;
    SmtpTestServer server(config);
    SmtpClient client;
    client.Connect("127.0.0.1", server.Port(), TlsMode::None, {});
    client.Send("s@example.com", {"a@example.com", "b@example.com", "c@example.com", "d@example.com", "e@example.com"},
                WriteHello);
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_EQ(mails[1].recipients, (std::vector<std::string>{"c@example.com", "d@example.com"}));
    EXPECT_EQ(mails[2].recipients, (std::vector<std::string>{"e@example.com"}));
    for (const auto &mail : mails) EXPECT_EQ(mail.data, mails[0].data);
    EXPECT_EQ(server.Connections(), 1);
  }
}

// A host's signals land on its thread while we wait (a database server's
// timers and notices): every signal interrupts poll, none may end a wait.
class SignalStorm {
 public:
  // Installs an empty SIGUSR1 handler and starts a thread that sends SIGUSR1 to the constructing
  // thread every 10 ms. The destructor sets stop_, joins the thread, and only then restores the
  // old action. Restoring earlier could let a late signal meet the default action, which ends the
  // process.
  SignalStorm() : target_(pthread_self()) {
    struct sigaction action {};
    action.sa_handler = [](int) {};  // no SA_RESTART: each one interrupts the wait
    sigaction(SIGUSR1, &action, &previous_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
  }
  SignalStorm(const SignalStorm &) = delete;
  SignalStorm &operator=(const SignalStorm &) = delete;

 private:
  pthread_t target_;
  // Keeps the SIGUSR1 action that was in place before, so the destructor can put it back.
  struct sigaction previous_ {};
  // stop_ is atomic because the signalling thread reads it while the test thread writes it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A listener whose backlog is full: the kernel leaves a new connection's
// SYN unanswered, so a connect waits until its time-out.
class UnansweringListener {
 public:
  // Binds to loopback with port 0, so the kernel picks the port, which getsockname then reads.
  // Listens with a backlog of 0 and never accepts. Four non-blocking connects take up the queue,
  // and the 100 ms pause lets their handshakes settle before the test connects.
  UnansweringListener() {
    sockets_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(sockets_[0], reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(sockets_[0], 0);
    getsockname(sockets_[0], reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      sockets_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      connect(sockets_.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~UnansweringListener() {
    // Closes the listener and the four connections that filled its queue.
    for (const int fd : sockets_) close(fd);
  }
  UnansweringListener(const UnansweringListener &) = delete;
  UnansweringListener &operator=(const UnansweringListener &) = delete;
  uint16_t Port() const { return port_; }

 private:
  std::vector<int> sockets_;
  uint16_t port_ = 0;
};

// Two parts, both under the signal storm. First, a connect to the full listener must fail by
// time-out and last at least 550 of the 600 ms allowed. Second, a send to a server that waits 300
// ms before accepting must still succeed.
TEST(SmtpClient, SignalsDuringItsWaitsNeitherBreakNorShortenThem) {
  const UnansweringListener silent;
  Timeouts timeouts;
  timeouts.connect = std::chrono::milliseconds(600);
  SmtpClient client;
  {
    const SignalStorm storm;
    const auto start = std::chrono::steady_clock::now();
    try {
      client.Connect("127.0.0.1", silent.Port(), TlsMode::None, timeouts);
      FAIL() << "connected to a listener that answers nobody";
    } catch (const SmtpError &e) {
      EXPECT_NE(std::string(e.what()).find("timed out after"), std::string::npos) << e.what();
    }
    // 550 rather than 600 ms leaves some margin for timing. What this checks is that the signals
    // did not end the wait early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
  }

  SmtpServerConfig slow;
  slow.tls = SmtpServerConfig::Tls::None;
  slow.acceptDelay = std::chrono::milliseconds(300);
  SmtpTestServer server(slow);
  {
    const SignalStorm storm;
    client.Connect("127.0.0.1", server.Port(), TlsMode::None, {});
    EXPECT_NO_THROW(client.Send("s@example.com", {"a@example.com"}, WriteHello));
  }
  EXPECT_EQ(server.Mails().size(), 1u);
}

// Nothing listens on loopback port 1, so the connect is refused. The error must name the host, the
// port and the system's error text.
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
