// A TCP connection to a mail server that can be switched to TLS, with every
// wait bounded by a time-out (poll): a line must arrive whole before its
// deadline, however the server paces its bytes. TLS is 1.2 or 1.3 only (RFC 8996); the
// server's certificate is verified against the system trust store
// (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and against the host name,
// which is also sent as SNI.
//
// Every failure raises SmtpError with a message naming the peer and the cause.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace pw::smtp {

struct Timeouts {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds reply{60000};
};

class Connection {
 public:
  Connection(const std::string &host, uint16_t port, const Timeouts &timeouts);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // When a wait ends, and how long it was allowed (for the message).
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds allowed;
  };
  static constexpr std::size_t kMaxLine = 4096;

  // Raises, and the connection is unusable, when bytes already arrived in
  // clear: they were sent ahead of the handshake and could pose as replies
  // over TLS.
  void StartTls();
  bool IsTls() const { return ssl_ != nullptr; }
  // What the handshake agreed and who the server is, for a person: the
  // protocol, the certificate's subject, issuer and expiry, and "verified"
  // (a connection that is not verified never gets this far). "" in clear.
  std::string TlsDescription() const;
  // One line without its CRLF (a bare LF ends a line too), complete before
  // `deadline`.
  std::string ReadLine(Deadline deadline);
  // The deadline of a reply whose wait starts now.
  Deadline ReplyDeadline() const { return DeadlineAfter(timeouts_.reply); }
  std::chrono::milliseconds ReplyAllowed() const { return timeouts_.reply; }
  static Deadline DeadlineAfter(std::chrono::milliseconds allowed) {
    return {std::chrono::steady_clock::now() + allowed, allowed};
  }
  void Write(std::string_view data);

 private:
  // poll's result for `events` by `deadline` (0: it passed), signals ridden out.
  int PollUntil(short events, Deadline deadline) const;
  void WaitUntil(short events, Deadline deadline, const char *what);
  std::size_t ReadSome(char *buffer, std::size_t size, Deadline deadline);
  std::string Peer() const;

  std::string host_;
  uint16_t port_;
  Timeouts timeouts_;
  int fd_ = -1;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
  SSL *ssl_ = nullptr;
  std::string pending_;  // bytes read past the last line
};

}  // namespace pw::smtp
