// The credential scrambler: a keyed byte stream over UTF-8, written as two
// upper-case hex digits per byte. Keys come from a text stored beside the
// password (its length in UTF-16 code units), so the stored pair is enough to
// read the password back; other tools of the application write the same
// form, which is why the constants must not change.
//
// Pure functions; never raise. A malformed scrambled text gives "".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pw::workers {

struct ScramblerConstants {
  uint16_t multiplier = 52845;
  uint16_t addend = 22719;
};

std::string EncryptStr(std::string_view plain, uint16_t key);
std::string DecryptStr(std::string_view scrambled, uint16_t key);

// The key a text yields: its length in UTF-16 code units, low 16 bits.
uint16_t ScramblerKeyOf(std::string_view text);

}  // namespace pw::workers
