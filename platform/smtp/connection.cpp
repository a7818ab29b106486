/*
 * Opens a TCP connection to a mail server, can upgrade it to TLS with OpenSSL, and reads reply
 * lines and writes commands over it. The socket is non-blocking from the start. Every wait goes
 * through PollUntil and WaitUntil against a deadline, so a slow or silent server ends in an
 * SmtpError rather than a hang. ReadLine collects bytes in pending_ through ReadSome, which uses
 * SSL_read once ssl_ is set and recv before that. StartTls must run while pending_ is empty, which
 * means right after the STARTTLS reply line has been consumed.
 */
#include "platform/smtp/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/smtp/smtp_error.h"

namespace pw::smtp {

namespace {

// Formats a time-out for messages: whole seconds when exact, so 30000 ms gives "30 s", and 1500 ms
// gives "1500 ms".
std::string Seconds(std::chrono::milliseconds ms) {
  const auto count = ms.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// Takes the oldest error off OpenSSL's queue and empties the queue. An empty queue means nothing
// failed inside OpenSSL, hence the fixed wording. The short reason string is preferred, with the
// full formatted text as a fallback.
std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the connection was closed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  const char *reason = ERR_reason_error_string(code);
  return reason ? reason : text;
}

// A peer that closes without a TLS close-notify: to the user, simply closed.
bool IsUnexpectedEof(int sslError) {
  if (sslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return true;
  // The same close can also show up as an SSL error whose reason is an unexpected EOF; it gets the
  // same treatment.
  return sslError == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Owns the getaddrinfo list, so it is freed on every path, including the throws out of the
// constructor.
struct AddrInfo {
  addrinfo *list = nullptr;
  ~AddrInfo() {
    if (list) freeaddrinfo(list);
  }
};

bool IsIpAddress(const std::string &host) {
  // An in6_addr is large enough for either family, so one buffer serves both parses.
  in6_addr buffer{};
  return inet_pton(AF_INET, host.c_str(), &buffer) == 1 || inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

}  // namespace

Connection::Connection(const std::string &host, uint16_t port, const Timeouts &timeouts)
    : host_(host), port_(port), timeouts_(timeouts) {
  // No family is set in the hints, so IPv4 and IPv6 results both come back and are tried in
  // getaddrinfo's order.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  AddrInfo found;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found.list); rc != 0)
    throw SmtpError(Trouble::Unreachable, "could not resolve the mail server " + host + ": " + gai_strerror(rc));
  std::string lastError = "no address";
  for (addrinfo *a = found.list; a; a = a->ai_next) {
    // The socket is non-blocking so that connect can be bounded by the connect time-out. Later
    // reads and writes rely on EAGAIN followed by poll.
    fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd_ < 0) continue;
    if (connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return;
    if (errno == EINPROGRESS) {
      // Each address gets its own full connect time-out, so three unreachable addresses can take
      // three times connect.
      const int ready = PollUntil(POLLOUT, DeadlineAfter(timeouts_.connect));
      int error = 0;
      socklen_t length = sizeof error;
      // Becoming writable only means the connect attempt finished. SO_ERROR tells whether it
      // actually succeeded.
      if (ready > 0 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return;
      lastError = ready == 0 ? "timed out after " + Seconds(timeouts_.connect) : std::strerror(error ? error : errno);
    } else {
      lastError = std::strerror(errno);
    }
    // The failed socket is closed before the next address is tried, and only the latest cause is
    // kept for the message.
    close(fd_);
    fd_ = -1;
  }
  throw SmtpError(Trouble::Unreachable, "could not connect to " + Peer() + ": " + lastError);
}

// ssl_ is freed before the socket is closed. ctx_ is released afterwards by its unique_ptr, once
// this body has run.
Connection::~Connection() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) close(fd_);
}

std::string Connection::Peer() const { return host_ + ":" + std::to_string(port_); }

// A host's signals (a database server's timers and notices, say) interrupt
// poll; the wait goes on until its deadline all the same.
int Connection::PollUntil(short events, Deadline deadline) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    // The time left is recomputed on every pass, so repeated EINTR never stretches the wait. For
    // example, with 60 s allowed and a signal after 20 s, the next poll waits 40 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - std::chrono::steady_clock::now());
    // A remainder under one millisecond truncates to 0 and counts as passed.
    if (left.count() <= 0) return 0;
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// Turns PollUntil's result into an exception: 0 gives a message such as "timed out after 60 s
// waiting for the server's reply". The revents flags are not inspected, so an error or hang-up
// counts as ready, and the following read or write raises it.
void Connection::WaitUntil(short events, Deadline deadline, const char *what) {
  const int ready = PollUntil(events, deadline);
  if (ready == 0) throw SmtpError(Trouble::Interrupted, "timed out after " + Seconds(deadline.allowed) + " " + what);
  if (ready < 0) throw SmtpError(Trouble::Interrupted, "connection to " + Peer() + " failed: " + std::strerror(errno));
}

void Connection::StartTls() {
  // pending_ holds whatever ReadLine read past the STARTTLS reply line.
  if (!pending_.empty())
    throw SmtpError(Trouble::Protocol, "the server " + Peer() + " sent " + std::to_string(pending_.size()) +
                    " bytes after its STARTTLS reply, before the TLS handshake; they could pose as replies over "
                    "TLS, so the connection is closed");
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) throw SmtpError(Trouble::Local, "could not set up TLS: " + OpenSslReason());
  SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);  // 1.0 and 1.1 are deprecated (RFC 8996)
  SSL_CTX_set_default_verify_paths(ctx_.get());
  // With SSL_VERIFY_PEER on a client, a certificate that fails verification makes SSL_connect fail
  // instead of completing.
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(ctx_.get());
  if (!ssl_) throw SmtpError(Trouble::Local, "could not set up TLS: " + OpenSslReason());
  SSL_set_fd(ssl_, fd_);
  // An IP literal is checked against the certificate's IP entries and is not sent as SNI. A name
  // is sent as SNI and checked as a host name.
  if (IsIpAddress(host_)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host_.c_str());
    SSL_set1_host(ssl_, host_.c_str());
  }
  // One deadline covers the whole handshake, however many round trips it needs.
  const Deadline deadline = ReplyDeadline();
  for (;;) {
    // Clearing the queue here means SSL_get_error and OpenSslReason see only this call's errors.
    ERR_clear_error();
    const int rc = SSL_connect(ssl_);
    if (rc == 1) return;
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ) {
      WaitUntil(POLLIN, deadline, "waiting for the TLS handshake");
    } else if (error == SSL_ERROR_WANT_WRITE) {
      WaitUntil(POLLOUT, deadline, "waiting for the TLS handshake");
    } else {
      const long verify = SSL_get_verify_result(ssl_);
      std::string reason = OpenSslReason();
      // When the certificate check caused the failure, its reason is appended after OpenSSL's own.
      if (verify != X509_V_OK) reason += ": " + std::string(X509_verify_cert_error_string(verify));
      throw SmtpError(Trouble::Tls, "TLS handshake with " + Peer() + " failed: " + reason);
    }
  }
}

namespace {

std::string NameOf(const X509_NAME *name) {
  char text[256] = {};
  // Longer names are truncated to the buffer.
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

std::string DateOf(const ASN1_TIME *time) {
  std::tm when{};
  // A missing or unparseable time shows as "?".
  if (!time || ASN1_TIME_to_tm(time, &when) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when);
  return text;
}

}  // namespace

std::string Connection::TlsDescription() const {
  if (!ssl_) return {};
  std::string text = SSL_get_version(ssl_);
  // The get1 form adds a reference, which X509_free releases.
  X509 *certificate = SSL_get1_peer_certificate(ssl_);
  if (certificate) {
    text += ", subject " + NameOf(X509_get_subject_name(certificate)) + ", issuer " +
            NameOf(X509_get_issuer_name(certificate)) + ", expires " + DateOf(X509_get0_notAfter(certificate));
    X509_free(certificate);
  }
  text += SSL_get_verify_result(ssl_) == X509_V_OK ? ", verified" : ", NOT verified";
  return text;
}

// Returns at least one byte, or throws when the peer closes, the read fails or the deadline
// passes.
std::size_t Connection::ReadSome(char *buffer, std::size_t size, Deadline deadline) {
  static constexpr const char *kWaiting = "waiting for the server's reply";
  for (;;) {
    if (ssl_) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      if (n > 0) return static_cast<std::size_t>(n);
      const int error = SSL_get_error(ssl_, n);
      // TLS may need to write while reading, hence the POLLOUT wait.
      if (error == SSL_ERROR_WANT_READ) WaitUntil(POLLIN, deadline, kWaiting);
      else if (error == SSL_ERROR_WANT_WRITE) WaitUntil(POLLOUT, deadline, kWaiting);
      else if (error == SSL_ERROR_ZERO_RETURN || IsUnexpectedEof(error))
        throw SmtpError(Trouble::Interrupted, "the server " + Peer() + " closed the connection");
      else throw SmtpError(Trouble::Interrupted, "reading from " + Peer() + " failed: " + OpenSslReason());
    } else {
      const ssize_t n = recv(fd_, buffer, size, 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) throw SmtpError(Trouble::Interrupted, "the server " + Peer() + " closed the connection");
      // On EINTR nothing matches, and the loop retries recv at once.
      if (errno == EAGAIN || errno == EWOULDBLOCK) WaitUntil(POLLIN, deadline, kWaiting);
      else if (errno != EINTR) throw SmtpError(Trouble::Interrupted, "reading from " + Peer() + " failed: " + std::strerror(errno));
    }
  }
}

// Each pass either returns a line or adds at least one byte to pending_. A newline at index 4096
// or less is accepted, so the longest line is 4096 bytes counting its CR. A newline found at 4200
// throws, as do more than 4096 bytes held without any newline.
std::string Connection::ReadLine(Deadline deadline) {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      if (end > kMaxLine) break;
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      // Only one trailing CR is removed.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Caps pending_ at kMaxLine plus one buffer, roughly 8 KiB.
    if (pending_.size() > kMaxLine) break;
    char buffer[4096];
    pending_.append(buffer, ReadSome(buffer, sizeof buffer, deadline));
  }
  throw SmtpError(Trouble::Protocol, "the server " + Peer() + " sent a line longer than " + std::to_string(kMaxLine) + " bytes");
}

// Blocks until all of data is written or an error is thrown. Each stall gets a fresh reply
// deadline, so the time-out bounds each wait, not the whole write.
void Connection::Write(std::string_view data) {
  static constexpr const char *kSending = "sending to the server";
  while (!data.empty()) {
    if (ssl_) {
      ERR_clear_error();
      // Writes are capped at 1 MiB per call so the length fits SSL_write's int.
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_WANT_WRITE) WaitUntil(POLLOUT, ReplyDeadline(), kSending);
      else if (error == SSL_ERROR_WANT_READ) WaitUntil(POLLIN, ReplyDeadline(), kSending);
      else throw SmtpError(Trouble::Interrupted, "sending to " + Peer() + " failed: " + OpenSslReason());
    } else {
      // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE in the process.
      const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        WaitUntil(POLLOUT, ReplyDeadline(), kSending);
      } else if (n < 0 && errno != EINTR) {
        throw SmtpError(Trouble::Interrupted, "sending to " + Peer() + " failed: " + std::strerror(errno));
      }
    }
  }
}

}  // namespace pw::smtp
