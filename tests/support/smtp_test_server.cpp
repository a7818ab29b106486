/*
 * A test SMTP server. The constructor binds a loopback socket and starts one thread. On that
 * thread Serve accepts connections one at a time and hands each to Session, which reads commands
 * through Peer and answers them according to SmtpServerConfig. Session records every line,
 * together with the read count that completed it, and appends each accepted message, both under
 * mutex_; the public getters copy those vectors under the same mutex. Serve and every Peer also
 * poll a stop pipe, and the destructor writes to it, so the join returns even while a session is
 * in progress.
 */
#include "tests/support/smtp_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

namespace pw::test {

namespace {

// Peer throws this at any end of the session: a stop request, a time-out, closed or failed I/O, or
// a failed handshake. Session catches it, and the connection is then dropped.
struct SessionClosed {};

// One client connection: line reading and writing, plain or TLS, that gives
// up when the server is being stopped.
class Peer {
 public:
  Peer(int fd, int stopFd, const SmtpServerConfig &config) : fd_(fd), stopFd_(stopFd), config_(config) {
    // No client can hold the server (or a test's teardown) in a blocking
    // call such as the TLS handshake for longer than this.
    const timeval limit{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    // Disabling Nagle's algorithm sends each small reply, and each single byte in byteAtATime
    // mode, without waiting for it to be coalesced.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Peer() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    close(fd_);
  }
  bool IsTls() const { return ssl_ != nullptr; }
  long Reads() const { return reads_; }

  // Moves the same socket from plain I/O to TLS. With tls11Only, security level 0 and a protocol
  // range of TLS 1.0 to 1.1 let an old client connect. A failed handshake clears OpenSSL's error
  // queue and ends the session.
  void StartTls(const std::string &certificate, bool tls11Only) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    const std::string base = SmtpTestServer::PkiDir() + "/" + certificate;
    SSL_CTX_use_certificate_file(ctx_, (base + ".crt").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, (base + ".key").c_str(), SSL_FILETYPE_PEM);
    if (tls11Only) {
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx_, TLS1_1_VERSION);
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      throw SessionClosed{};
    }
  }

  // Only CRLF ends a line, so a lone LF stays inside it. Fill throws when nothing more arrives.
  std::string ReadLine() {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      Fill();
    }
  }

  // DATA up to the lone ".", with dot-stuffing undone; counted only unless
  // kept. `tooLong` tells whether a line broke the 1000-octet limit.
  std::string ReadData(bool keep, std::size_t &bytes, bool &tooLong) {
    std::string data;
    tooLong = false;
    for (std::string line = ReadLine(); line != "."; line = ReadLine()) {
      // Length is tested before the stuffing is undone: 998 characters plus CRLF make the
      // 1000-octet limit, so a 999-character line fails. Reading still goes on to the lone "." so
      // that the session stays in step with the client.
      tooLong = tooLong || line.size() > 998;
      // For example, "..x" is kept as ".x". bytes is added to, not reset; Session resets it
      // through a new ReceivedMail at each MAIL.
      const std::string undotted = (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
      bytes += undotted.size();
      if (keep) data += undotted;
    }
    return data;
  }

  // The reply scripted for `verb`, else `text` and CRLF. False when the
  // reply sent refuses (4xx or 5xx), so what the command starts is off.
  bool Reply(const std::string &verb, const std::string &text) {
    const auto scripted = config_.replies.find(verb);
    // A scripted reply is sent as given, with no CRLF appended. An empty script sends nothing and
    // counts as acceptance.
    const std::string wire = scripted != config_.replies.end() ? scripted->second : text + "\r\n";
    SendRaw(wire);
    return wire.empty() || (wire[0] != '4' && wire[0] != '5');
  }

  void Send(const std::string &text) { SendRaw(text + "\r\n"); }

  void SendRaw(const std::string &wire) {
    if (!config_.byteAtATime) return Write(wire);
    for (const char c : wire) {
      Write(std::string(1, c));
      // Even without a scripted pace, a short pause so the client reads the bytes apart.
      std::this_thread::sleep_for(config_.byteDelay.count() > 0 ? std::chrono::microseconds(config_.byteDelay)
                                                                : std::chrono::microseconds(100));
    }
  }

  void WaitUntilClosed() {
    for (;;) Fill();
  }

 private:
  void Write(const std::string &wire) {
    const bool ok = ssl_ ? SSL_write(ssl_, wire.data(), static_cast<int>(wire.size())) > 0
                         : send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) >= 0;
    if (!ok) throw SessionClosed{};
  }

  void Fill() {
    // Bytes already decrypted inside OpenSSL do not show on the socket, so polling first would
    // wait for data that has already arrived.
    if (!(ssl_ && SSL_pending(ssl_) > 0)) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      // The stop pipe is never drained, so the single byte written by the destructor keeps every
      // later poll woken. Thirty seconds of silence also ends the session.
      if (poll(fds, 2, 30000) <= 0 || fds[1].revents) throw SessionClosed{};
    }
    char chunk[65536];
    const long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw SessionClosed{};
    // Commands whose last byte came in the same read share this count, which is how Batches groups
    // them.
    ++reads_;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  int fd_;
  int stopFd_;
  const SmtpServerConfig &config_;
  SSL_CTX *ctx_ = nullptr;
  SSL *ssl_ = nullptr;
  std::string buffer_;
  long reads_ = 0;
};

// EVP_DecodeBlock reports padding as decoded zero bytes; a 4-character block ending in "==" yields
// 3 bytes, the last 2 of them padding, and the loop trims those. Invalid input gives "". The
// output buffer is large enough because 4 input characters never make more than 3 bytes.
std::string Base64Decode(const std::string &text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=' && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

}  // namespace

const std::string &SmtpTestServer::PkiDir() {
  // The initializer runs once per process. If it throws, C++ runs it again on the next call.
  static const std::string dir = []() -> std::string {
    // The test script's, which the servers it started trust too.
    if (const char *shared = std::getenv("PW_TEST_PKI"); shared && *shared) return shared;
    const std::string folder = TempDir("pki");
    const auto r = Run({std::string(PW_SOURCE_DIR) + "/scripts/make-local-pki", folder});
    if (r.exitCode != 0) throw std::runtime_error("could not make the test PKI: " + r.err);
    return folder;
  }();
  return dir;
}

// The third argument, 1, overwrites any SSL_CERT_FILE already set, so clients started later in
// this process trust the test CA.
void SmtpTestServer::TrustTestCa() { setenv("SSL_CERT_FILE", (PkiDir() + "/ca.crt").c_str(), 1); }

SmtpTestServer::SmtpTestServer(SmtpServerConfig config) : config_(std::move(config)) {
  TrustTestCa();
  // A client that vanishes mid-reply must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(config_.port);
  const int on = 1;
  // SO_REUSEADDR lets a fixed port be bound again while an earlier connection on it is still in
  // TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof address;
  // getsockname reads back the port the kernel picked when config_.port is 0.
  if (bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    throw std::runtime_error("could not listen on 127.0.0.1:" + std::to_string(config_.port) + ": " + reason);
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

SmtpTestServer::~SmtpTestServer() {
  (void)!write(stopPipe_[1], "x", 1);
  thread_.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::vector<ReceivedMail> SmtpTestServer::Mails() const {
  std::lock_guard lock(mutex_);
  return mails_;
}

std::vector<std::string> SmtpTestServer::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::vector<std::string>> SmtpTestServer::Batches() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> batches;
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    // A new group starts whenever the read count changes. For example, counts base+1, base+1,
    // base+2 give [[MAIL, RCPT], [DATA]].
    if (i == 0 || commandReads_[i] != commandReads_[i - 1]) batches.emplace_back();
    batches.back().push_back(commands_[i]);
  }
  return batches;
}

void SmtpTestServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // A poll failure, EINTR included, also ends serving. Stop is checked before accept, so no
    // connection is taken once a stop has been requested.
    if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // The session runs on this same thread, so a second client waits in the listen backlog of 16
    // until the current session ends.
    Session(fd);
  }
}

void SmtpTestServer::Session(int fd) {
  Peer peer(fd, stopPipe_[0], config_);
  static std::atomic<long> session{0};
  // The session number goes in the upper 32 bits; for example, session 1 after read 5 gives
  // 4294967301. The counter is static, so it is shared by every server in the process.
  const long base = ++session << 32;  // reads of different connections never group
  const auto record = [&](const std::string &line) {
    std::lock_guard lock(mutex_);
    commands_.push_back(line);
    commandReads_.push_back(base + peer.Reads());
  };
  try {
    // Reads until the client closes, a stop is requested or 30 s pass; Fill then throws, so this
    // never returns normally.
    if (config_.neverAnswer) peer.WaitUntilClosed();
    if (config_.tls == SmtpServerConfig::Tls::Implicit) peer.StartTls(config_.certificate, config_.allowTls11Only);
    peer.Reply("GREETING", "220 localhost ESMTP test server");
    ReceivedMail mail;
    for (;;) {
      const std::string line = peer.ReadLine();
      record(line);
      // The verb is the text before the first space, upper-cased, so "ehlo x" becomes "EHLO".
      // Scripted replies are looked up by this upper-case verb.
      std::string verb = line.substr(0, line.find(' '));
      for (auto &c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (verb == "EHLO") {
        // STARTTLS is offered only before TLS is up, so an EHLO sent after the upgrade leaves it
        // out.
        const bool startTls = config_.tls == SmtpServerConfig::Tls::Explicit && config_.offerStartTls && !peer.IsTls();
        std::string reply = "250-localhost greets you\r\n";
        if (startTls) reply += "250-STARTTLS\r\n";
        if (config_.offerPipelining) reply += "250-PIPELINING\r\n";
        if (config_.offerSmtpUtf8) reply += "250-SMTPUTF8\r\n";
        // The mechanism named here changes only the advertisement; the AUTH handling below is the
        // same two-prompt exchange either way. The final "250 " line, with a space instead of a
        // dash, ends the multi-line reply.
        reply += config_.offerAuthLogin ? "250-AUTH PLAIN LOGIN\r\n" : "250-AUTH PLAIN CRAM-MD5\r\n";
        peer.Reply(verb, reply + "250 8BITMIME");
      } else if (verb == "HELO") {
        peer.Reply(verb, "250 localhost");
      } else if (verb == "STARTTLS") {
        // A scripted refusal leaves the connection plain, and the session goes on to the next
        // command.
        if (!peer.Reply(verb, "220 ready to start TLS")) continue;
        peer.StartTls(config_.certificate, config_.allowTls11Only);
      } else if (verb == "AUTH") {
        // The flag is set as soon as AUTH arrives on a plain connection, even if the client never
        // sends credentials.
        if (!peer.IsTls()) credentialsInClear_ = true;
        // The server always sends two prompts, whatever mechanism the AUTH line names, and each
        // answer is base64-decoded. Only the user name is recorded, never the password.
        peer.Send("334 VXNlcm5hbWU6");
        const std::string user = Base64Decode(peer.ReadLine());
        peer.Send("334 UGFzc3dvcmQ6");
        const std::string password = Base64Decode(peer.ReadLine());
        record("(credentials for " + user + ")");
        if (user == config_.user && password == config_.password) peer.Send("235 2.7.0 Authentication successful");
        else peer.Send("535 5.7.8 Authentication credentials invalid");
      } else if (verb == "MAIL") {
        mail = ReceivedMail{};
        // The address is the text between the first '<' and the last '>', so "MAIL FROM:<a@b>
        // SIZE=10" gives "a@b". MAIL also starts a fresh ReceivedMail, which discards recipients
        // from any earlier transaction.
        mail.from = line.substr(line.find('<') + 1, line.rfind('>') - line.find('<') - 1);
        // Returning destroys the Peer, which closes the socket without sending any reply.
        if (config_.dropAfterMail) return;
        peer.Reply(verb, "250 2.1.0 Ok");
      } else if (verb == "RCPT") {
        const std::string to = line.substr(line.find('<') + 1, line.rfind('>') - line.find('<') - 1);
        // The checks run in a fixed order: rejection beats the limit, and the limit beats
        // deferral. With maxRecipients 2, a third address gets 452 even if it is listed in
        // deferRecipients.
        if (config_.rejectRecipients.count(to)) {
          peer.Send("550 5.1.1 <" + to + ">: Recipient address rejected");
        } else if (config_.maxRecipients > 0 && mail.recipients.size() >= config_.maxRecipients) {
          peer.Send("452 4.5.3 Error: too many recipients");
        } else if (config_.deferRecipients.count(to)) {
          peer.Send("451 4.3.0 <" + to + ">: Temporary lookup failure");
        } else {
          mail.recipients.push_back(to);
          peer.Reply(verb, "250 2.1.5 Ok");
        }
      } else if (verb == "DATA") {
        if (config_.rejectData) {
          peer.Send("554 5.7.1 Message rejected by policy");
          continue;
        }
        if (mail.recipients.empty()) {
          // This refusal goes through Reply, so a script for "DATA" replaces it too.
          peer.Reply(verb, "554 5.5.1 Error: no valid recipients");
          continue;
        }
        // A scripted 4xx or 5xx answer to DATA means no message is read.
        if (!peer.Reply(verb, "354 End data with <CR><LF>.<CR><LF>")) continue;
        bool tooLong = false;
        mail.data = peer.ReadData(config_.keepData, mail.dataBytes, tooLong);
        mail.overTls = peer.IsTls();
        // A message with a line that is too long is read in full but neither stored nor given a
        // 250.
        if (tooLong) {
          peer.Send("500 5.5.2 Line too long");
          continue;
        }
        // The pause comes after the message is complete but before it is recorded and
        // acknowledged, so a client killed during it leaves nothing in mails_.
        if (config_.acceptDelay.count() > 0) std::this_thread::sleep_for(config_.acceptDelay);
        {
          std::lock_guard lock(mutex_);
          mails_.push_back(mail);
        }
        // The key "." lets replies script the final answer to the message.
        peer.Reply(".", "250 2.0.0 Ok: queued");
      } else if (verb == "RSET") {
        mail = ReceivedMail{};
        peer.Send("250 2.0.0 Ok");
      } else if (verb == "QUIT") {
        // The QUIT is counted before the reply, and the session then ends.
        ++quits_;
        peer.Send("221 2.0.0 Bye");
        return;
      } else {
        // Every other verb, NOOP and VRFY included, gets 502, and this reply cannot be scripted.
        peer.Send("502 5.5.2 Error: command not recognized");
      }
    }
  } catch (const SessionClosed &) {
  }
}

}  // namespace pw::test
