// A TCP connection to a mail server that can be switched to TLS, with every
// wait bounded by a time-out (poll). TLS is 1.2 or 1.3 only (RFC 8996); the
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

  void StartTls();
  bool IsTls() const { return ssl_ != nullptr; }
  // One line without its CRLF (a bare LF ends a line too).
  std::string ReadLine();
  void Write(std::string_view data);

 private:
  void WaitFor(short events, std::chrono::milliseconds limit, const char *what);
  std::size_t ReadSome(char *buffer, std::size_t size);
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
