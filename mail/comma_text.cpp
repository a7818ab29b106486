/*
 * Skips leading blanks, then reads a quoted item to its closing quote or an unquoted one to a
 * blank or comma. After each item it consumes the blanks, one comma and the blanks after it.
 */
#include "mail/comma_text.h"

namespace pw::mail {

namespace {

bool IsSeparatorBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// From an opening quote: up to the matching closing quote, "" standing for ".
std::string QuotedItem(const std::string &text, std::size_t &pos) {
  std::string item;
  // An unclosed quote takes the rest of the text.
  ++pos;
  while (pos < text.size() && text[pos] != '\0') {
    if (text[pos] == '"') {
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        item += '"';
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    item += text[pos++];
  }
  return item;
}

}  // namespace

std::vector<std::string> SplitCommaText(const std::string &raw) {
  const std::string text = raw.substr(0, raw.find('\0'));
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (pos < text.size() && IsSeparatorBlank(text[pos])) ++pos;
  while (pos < text.size()) {
    if (text[pos] == '"') {
      items.push_back(QuotedItem(text, pos));
    } else {
      const std::size_t start = pos;
      while (pos < text.size() && static_cast<unsigned char>(text[pos]) > 32 && text[pos] != ',') ++pos;
      items.push_back(text.substr(start, pos - start));
    }
    while (pos < text.size() && IsSeparatorBlank(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == ',') {
      // "a,,b" gives "a", "", "b" and "a," gives "a", "", but "a, " gives only "a", since the
      // comma is not last.
      if (pos + 1 == text.size()) items.emplace_back();
      do {
        ++pos;
      } while (pos < text.size() && IsSeparatorBlank(text[pos]));
    }
  }
  return items;
}

}  // namespace pw::mail
