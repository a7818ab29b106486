// Errors of the SMTP client. SmtpError is the general error type that the
// senders catch around connecting and authenticating; its message is worded
// for a person: the server's own reply line for a refusal, the OpenSSL reason
// for a TLS failure, the socket error, or the time-out.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/smtp/reply.h"

namespace pw::smtp {

// What kind of trouble it was, for callers that must tell a person (or a
// script's exit code) what to do about it.
enum class Trouble {
  Unreachable,  // the server could not be resolved or connected to
  Tls,          // the TLS handshake failed, or the certificate was not trusted for this host
  Unsupported,  // the server lacks what the settings require (STARTTLS, AUTH LOGIN)
  Interrupted,  // the connection broke or timed out in the middle
  Protocol,     // the server broke the protocol
  Refused,      // the server answered with a refusal (SmtpReplyError)
  Local,        // our side: an address that cannot be sent, a call out of turn
};

class SmtpError : public std::runtime_error {
 public:
  SmtpError(Trouble trouble, const std::string &message) : std::runtime_error(message), trouble_(trouble) {}
  Trouble Kind() const { return trouble_; }

 private:
  Trouble trouble_;
};

// The server answered with a reply it should not have; what() is the reply's
// text, and the code and enhanced code come with it.
class SmtpReplyError : public SmtpError {
 public:
  explicit SmtpReplyError(const Reply &reply)
      : SmtpError(Trouble::Refused, reply.Text()), code_(reply.code), enhancedCode_(reply.enhancedCode) {}
  int Code() const { return code_; }
  const std::string &EnhancedCode() const { return enhancedCode_; }

 private:
  int code_;
  std::string enhancedCode_;
};

}  // namespace pw::smtp
