// UTF-8 <-> UTF-16 helpers. Text inside the module is UTF-8; the host's
// notions of "characters" (declared lengths, scrambler keys) count UTF-16 code
// units, so those counts are computed here. Nothing here throws: invalid UTF-8
// becomes U+FFFD, a lone surrogate becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pw::text {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Number of UTF-16 code units the UTF-8 text would take.
std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of `utf8` that takes at most `units` UTF-16 code units.
std::string_view Utf16Prefix(std::string_view utf8, std::size_t units);

// Decodes one code point at `pos`, advancing it; U+FFFD for invalid input.
char32_t DecodeUtf8(std::string_view utf8, std::size_t &pos);
void AppendUtf8(std::string &out, char32_t cp);

// Length of the leading run of ASCII bytes (they convert one to one everywhere).
std::size_t AsciiPrefixLength(std::string_view text);

// Trims characters of code 0..32 from both ends (the host's Trim rule).
std::string_view TrimControl(std::string_view text);

}  // namespace pw::text
