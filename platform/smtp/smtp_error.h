// Errors of the SMTP client. SmtpError is the general error type that the
// senders catch around connecting and authenticating; its message is worded
// for a person: the server's own reply line for a refusal, the OpenSSL reason
// for a TLS failure, the socket error, or the time-out.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/smtp/reply.h"

namespace pw::smtp {

class SmtpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with a reply it should not have; what() is the reply's
// text, and the code and enhanced code come with it.
class SmtpReplyError : public SmtpError {
 public:
  explicit SmtpReplyError(const Reply &reply)
      : SmtpError(reply.Text()), code_(reply.code), enhancedCode_(reply.enhancedCode) {}
  int Code() const { return code_; }
  const std::string &EnhancedCode() const { return enhancedCode_; }

 private:
  int code_;
  std::string enhancedCode_;
};

}  // namespace pw::smtp
