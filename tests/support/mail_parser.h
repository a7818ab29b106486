// Reads a received message back with GMime, for checking what arrived.
#pragma once

#include <string>
#include <vector>

namespace pw::test {

struct ParsedPart {
  std::string contentType;  // "type/subtype"
  std::string disposition;
  std::string fileName;
  std::string encoding;     // Content-Transfer-Encoding
  std::string decoded;      // the content, transfer encoding undone
};

struct ParsedMail {
  std::string subject;  // decoded
  std::string from;
  std::string to;
  std::string cc;
  std::string contentType;
  std::string messageId;  // the header values as written, unfolded
  std::string date;
  std::vector<ParsedPart> parts;  // the leaf parts in order (one for a single-part message)
  std::vector<std::string> headerNames;
};

ParsedMail ParseMail(const std::string &data);

}  // namespace pw::test
