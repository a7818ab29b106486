// Errors of the SMTP client. SmtpError is the general error type that the
// senders catch around connecting and authenticating; its message is worded
// for a person: the server's own reply line for a refusal, the OpenSSL reason
// for a TLS failure, the socket error, or the time-out.
#pragma once

#include <stdexcept>
#include <string>

namespace pw::smtp {

class SmtpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with a reply it should not have; what() is the reply.
class SmtpReplyError : public SmtpError {
 public:
  SmtpReplyError(int code, const std::string &replyText) : SmtpError(replyText), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace pw::smtp
