/*
 * Encodes and decodes UTF-8 one code point at a time and builds on that to convert to and from
 * UTF-16, count UTF-16 units and cut a prefix by them. An eight-byte ASCII scan lets the counting
 * functions pass over plain text quickly.
 */
#include "platform/codepage/utf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pw::text {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

char32_t DecodeUtf8(std::string_view s, std::size_t &pos) {
  // pos must be below s.size(), because the lead byte is read unchecked.
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte or a lead of 0xF8 or above gives U+FFFD and consumes one byte.
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    // A sequence cut short gives U+FFFD, with pos left at the byte that broke it.
    if (pos >= s.size() || !IsContinuation(static_cast<unsigned char>(s[pos]))) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
  }
  // minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, and gives U+FFFD, as
  // do surrogates and values past U+10FFFF.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void AppendUtf8(std::string &out, char32_t cp) {
  // The length follows the value: U+20AC needs three bytes, E2 82 AC.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, pos);
    // Code points from U+10000 up become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // D83D and DE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // A high surrogate combines only with a low one that follows it; any other surrogate becomes
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::size_t AsciiPrefixLength(std::string_view text) {
  std::size_t n = 0;
  // Eight bytes at a time: texts are mostly ASCII and this is on every call's path.
  for (uint64_t word; n + 8 <= text.size(); n += 8) {
    std::memcpy(&word, text.data() + n, 8);
    // memcpy reads the word with no alignment rule; a high bit in any byte ends the word scan, and
    // the byte loop then finds the exact place.
    if (word & 0x8080808080808080ull) break;
  }
  while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80) ++n;
  return n;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t pos = AsciiPrefixLength(utf8);
  std::size_t units = pos;
  while (pos < utf8.size()) units += DecodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
  return units;
}

std::string_view Utf16Prefix(std::string_view utf8, std::size_t units) {
  // Each ASCII byte is one unit, so that many bytes are taken at once. A character that would go
  // past units is left out whole, so a pair is never split: "a" followed by U+1F600 with 2 units
  // gives "a".
  std::size_t pos = std::min(AsciiPrefixLength(utf8), units);
  std::size_t taken = pos;
  while (pos < utf8.size()) {
    std::size_t next = pos;
    const std::size_t width = DecodeUtf8(utf8, next) >= 0x10000 ? 2 : 1;
    if (taken + width > units) break;
    taken += width;
    pos = next;
  }
  return utf8.substr(0, pos);
}

std::string_view TrimControl(std::string_view text) {
  // The bytes of multi-byte UTF-8 characters are all 0x80 or above, so they are never trimmed.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

}  // namespace pw::text
