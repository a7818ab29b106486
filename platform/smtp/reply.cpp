/*
 * Parses SMTP reply lines into a Reply. ReplyReader::Add checks each line for three digits
 * followed by a blank, a '-' or nothing. It requires every line to repeat the first line's code
 * and enforces limits on the number of lines and bytes. The reply is complete at the first line
 * without '-'. The enhanced status code is taken from the first line only.
 */
#include "platform/smtp/reply.h"

#include <cctype>

#include "platform/smtp/smtp_error.h"

namespace pw::smtp {

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// 1 to 3 digits at `at`; moves `at` past them.
bool Digits(const std::string &text, std::size_t &at) {
  const std::size_t start = at;
  while (at < text.size() && IsDigit(text[at]) && at - start < 4) ++at;
  return at > start && at - start <= 3;
}

std::string Printable(const std::string &line) {
  std::string shown;
  // Only the first 80 bytes are shown, and every unprintable byte is replaced by '?'.
  for (const char c : line.substr(0, 80)) shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return shown;
}

}  // namespace

std::string Reply::Text() const {
  std::string text;
  for (const auto &line : lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

std::string EnhancedCodeOf(int code, const std::string &line) {
  // Index 4 is the first byte after the code and its separator.
  if (line.size() < 6) return {};
  const char cls = line[4];
  if (cls != '2' && cls != '4' && cls != '5') return {};
  // The class must match the code: 550 with "5.1.1" is kept, but 550 with "2.0.0" gives "".
  if (cls - '0' != code / 100) return {};
  std::size_t at = 5;
  if (line[at++] != '.' || !Digits(line, at) || at >= line.size() || line[at++] != '.' || !Digits(line, at))
    return {};
  // The code must end the line or be followed by a blank, so "250 2.1.0Ok" gives "".
  if (at < line.size() && line[at] != ' ') return {};
  // For "250 2.1.0 Ok", at ends at 9, and substr(4, 5) is "2.1.0".
  return line.substr(4, at - 4);
}

bool ReplyReader::Add(std::string line) {
  // The +2 counts the CRLF that ReadLine stripped. The line is counted before the check, so a line
  // that would pass 16 KiB throws.
  bytes_ += line.size() + 2;
  // The line count is checked before pushing, so the 101st line throws.
  if (reply_.lines.size() >= kMaxLines || bytes_ > kMaxBytes)
    throw SmtpError(Trouble::Protocol, "the server " + peer_ + " sent a reply of more than " + std::to_string(kMaxLines) + " lines or " +
                    std::to_string(kMaxBytes / 1024) + " KiB");
  const bool wellFormed = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
                          (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  if (!wellFormed)
    throw SmtpError(Trouble::Protocol, "the server " + peer_ + " sent something that is no SMTP reply: " + Printable(line));
  // stoi cannot fail here, since the first three characters are digits.
  const int code = std::stoi(line.substr(0, 3));
  if (reply_.lines.empty()) {
    reply_.code = code;
    reply_.enhancedCode = EnhancedCodeOf(code, line);
  } else if (code != reply_.code) {
    throw SmtpError(Trouble::Protocol, "the server " + peer_ + " sent a reply whose lines carry different codes (" +
                    std::to_string(reply_.code) + ", then " + std::to_string(code) + ")");
  }
  // A bare "250" also ends the reply.
  const bool more = line.size() > 3 && line[3] == '-';
  reply_.lines.push_back(std::move(line));
  return !more;
}

}  // namespace pw::smtp
