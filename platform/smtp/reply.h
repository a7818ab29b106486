// One SMTP reply (RFC 5321 section 4.2): a three-digit code, its lines, and
// the enhanced status code (RFC 3463) when the server sends one.
//
// ReplyReader takes a reply line by line and holds the server to the
// grammar: every line starts with the same three digits, followed by a blank
// or "-" (or nothing on the last line), and a reply has a bounded number of
// lines and bytes. A server that breaks any of this raises SmtpError; its
// reply is never half-believed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pw::smtp {

struct Reply {
  int code = 0;
  std::string enhancedCode;        // "5.1.1", or "" when the server sent none
  std::vector<std::string> lines;  // each as the server sent it, without CRLF

  bool IsPositiveCompletion() const { return code >= 200 && code < 300; }
  bool IsPositiveIntermediate() const { return code >= 300 && code < 400; }
  bool IsPermanentFailure() const { return code >= 500 && code < 600; }
  // The reply as a person reads it: its lines joined by blanks.
  std::string Text() const;
};

class ReplyReader {
 public:
  static constexpr std::size_t kMaxLines = 100;
  static constexpr std::size_t kMaxBytes = 16 * 1024;

  // `peer` names the server in error messages.
  explicit ReplyReader(std::string peer) : peer_(std::move(peer)) {}
  // Adds the next line (without CRLF); true once the reply is complete.
  bool Add(std::string line);
  const Reply &Result() const { return reply_; }

 private:
  std::string peer_;
  Reply reply_;
  std::size_t bytes_ = 0;
};

// The enhanced status code at the start of a reply line's text ("2.1.0" of
// "250 2.1.0 Ok"), or "" when there is none or its class differs from the
// reply code's first digit.
std::string EnhancedCodeOf(int code, const std::string &line);

}  // namespace pw::smtp
