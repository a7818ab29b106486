// One SMTP reply (RFC 5321 section 4.2): a three-digit code and its lines.
#pragma once

#include <string>
#include <vector>

namespace pw::smtp {

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // each as the server sent it, without CRLF

  bool IsPositiveCompletion() const { return code >= 200 && code < 300; }
  bool IsPositiveIntermediate() const { return code >= 300 && code < 400; }
  // The reply as a person reads it: its lines joined by blanks.
  std::string Text() const {
    std::string text;
    for (const auto &line : lines) text += (text.empty() ? "" : " ") + line;
    return text;
  }
};

}  // namespace pw::smtp
