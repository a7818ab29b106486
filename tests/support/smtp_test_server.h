// A scriptable SMTP server for tests, on 127.0.0.1 and an ephemeral port:
// plain, STARTTLS or implicit TLS, AUTH LOGIN with given credentials, and
// faults on request. It records every client line, every accepted message
// (undone dot-stuffing, CRLF kept) and whether a credential ever crossed an
// unencrypted connection. Like a standard server it refuses a message with a
// line over 1000 octets ("500 5.5.2 Line too long"). One connection at a
// time, on its own thread.
//
// For transcript tests any reply can be replaced by raw bytes sent exactly
// as given, and every reply can be written one byte at a time, with a pause
// between bytes for a server that trickles.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pw::test {

struct SmtpServerConfig {
  enum class Tls { None, Explicit, Implicit };
  Tls tls = Tls::Explicit;
  std::string certificate = "server";  // name in the test PKI: server, wrong-host, untrusted
  bool offerStartTls = true;
  bool offerAuthLogin = true;
  bool offerPipelining = true;
  bool offerSmtpUtf8 = false;
  std::size_t maxRecipients = 0;           // above 0: more RCPTs per transaction get 452
  bool allowTls11Only = false;            // the server speaks TLS 1.1 at most
  std::string user = "sender@example.com";
  std::string password = "s3cret";
  std::set<std::string> rejectRecipients;  // answered 550
  std::set<std::string> deferRecipients;   // answered 451 (try again later)
  std::chrono::milliseconds acceptDelay{0};  // a pause before each message's 250, for a run that takes a while
  bool rejectData = false;                 // DATA answered 554
  bool dropAfterMail = false;              // the connection closes after MAIL
  bool neverAnswer = false;                // no greeting, ever
  bool keepData = true;                    // false: count the message bytes only (large-message benchmarks)
  // Raw replies by verb ("GREETING", "EHLO", "STARTTLS", "MAIL", ...), sent
  // instead of the server's own; what the server does next is unchanged
  // unless the reply refuses (after a 220 to STARTTLS it still starts TLS,
  // after a 451 to DATA it reads no message).
  std::map<std::string, std::string> replies;
  bool byteAtATime = false;                // every reply written one byte per write
  std::chrono::milliseconds byteDelay{0};  // with byteAtATime: the pause after each byte
  uint16_t port = 0;                       // 0: an ephemeral port
};

struct ReceivedMail {
  std::string from;
  std::vector<std::string> recipients;
  std::string data;
  std::size_t dataBytes = 0;
  bool overTls = false;
};

class SmtpTestServer {
 public:
  // Raises std::runtime_error when it cannot listen (a fixed port in use, or
  // one below 1024 without the right to bind it).
  explicit SmtpTestServer(SmtpServerConfig config);
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer &) = delete;
  SmtpTestServer &operator=(const SmtpTestServer &) = delete;

  uint16_t Port() const { return port_; }
  std::vector<ReceivedMail> Mails() const;
  std::vector<std::string> Commands() const;
  // The commands grouped by the read that brought them: a pipelining client's
  // MAIL, RCPT and DATA arrive as one group.
  std::vector<std::vector<std::string>> Batches() const;
  bool CredentialsSeenInClear() const { return credentialsInClear_; }
  int Connections() const { return connections_; }
  int Quits() const { return quits_; }

  // The folder of the test PKI; its CA is what SSL_CERT_FILE names in tests.
  static const std::string &PkiDir();
  // Makes the test PKI (once) and trusts its CA for this process.
  static void TrustTestCa();

 private:
  void Serve();
  void Session(int fd);

  SmtpServerConfig config_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ReceivedMail> mails_;
  std::vector<std::string> commands_;
  std::vector<long> commandReads_;  // for each command, the read that completed it
  std::atomic<bool> credentialsInClear_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> quits_{0};
};

}  // namespace pw::test
