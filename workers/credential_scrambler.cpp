/*
 * Each byte is XORed with the high byte of a running 16-bit key and written as two hex digits. The
 * next key is computed from the scrambled byte, so DecryptStr can walk the same key sequence from
 * its input alone. DecryptStr then rebuilds the text from the bytes as UTF-8.
 */
#include "workers/credential_scrambler.h"

#include <cctype>

#include "platform/codepage/utf.h"

namespace pw::workers {

namespace {

constexpr ScramblerConstants kConstants;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Unsigned 32-bit arithmetic: (65535 + 255) * 52845 overflows an int, and
// only the low 16 bits count anyway.
uint16_t NextKey(uint8_t scrambled, uint16_t key) {
  const uint32_t sum = uint32_t{scrambled} + key;
  return static_cast<uint16_t>(sum * uint32_t{kConstants.multiplier} + uint32_t{kConstants.addend});
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncryptStr(std::string_view plain, uint16_t key) {
  std::string out;
  out.reserve(plain.size() * 2);
  for (const char byte : plain) {
    // Only the key's high byte is used, so any key below 256 leaves the first byte unchanged: "Q"
    // becomes "51".
    const auto c = static_cast<uint8_t>(static_cast<uint8_t>(byte) ^ (key >> 8));
    // The key advances from the scrambled byte, not the plain one, because that is the byte
    // DecryptStr has.
    key = NextKey(c, key);
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
  }
  return out;
}

std::string DecryptStr(std::string_view scrambled, uint16_t key) {
  std::string bytes;
  bytes.reserve(scrambled.size() / 2);
  // Pairs are read while two digits remain, so "61F21B7" decodes three bytes.
  for (std::size_t i = 0; i + 1 < scrambled.size(); i += 2) {  // an odd last digit is ignored
    // The upper-casing lets lower-case digits through, since HexValue knows only 'A' to 'F'.
    const int high = HexValue(static_cast<char>(std::toupper(static_cast<unsigned char>(scrambled[i]))));
    const int low = HexValue(static_cast<char>(std::toupper(static_cast<unsigned char>(scrambled[i + 1]))));
    // One bad digit anywhere discards the whole result.
    if (high < 0 || low < 0) return {};
    const auto c = static_cast<uint8_t>(high << 4 | low);
    bytes += static_cast<char>(c ^ (key >> 8));
    key = NextKey(c, key);
  }
  // Invalid UTF-8 becomes U+FFFD rather than failing.
  std::string text;
  for (std::size_t pos = 0; pos < bytes.size();) text::AppendUtf8(text, text::DecodeUtf8(bytes, pos));
  return text;
}

// A character outside the BMP counts as two units: "😀" gives key 2.
uint16_t ScramblerKeyOf(std::string_view text) { return static_cast<uint16_t>(text::Utf16Length(text) & 0xFFFF); }

}  // namespace pw::workers
