#include <gtest/gtest.h>

#include "workers/credential_scrambler.h"
#include "workers/sys_reg_settings.h"

namespace pw::workers {
namespace {

TEST(Scrambler, KnownVectors) {
  struct Case {
    const char *plain;
    uint16_t key;
    const char *scrambled;
  };
  const Case cases[] = {
      {"abc", 0, "61F21B"},
      {"secret", 16, "739F6EB98610"},
      {"p@ss 😀", 300, "711E536560CA661FD5"},
      {"", 1234, ""},
      {"zzzzzz", 65535, "85B2807BBA12"},  // (key + byte) * multiplier passes 2^31: only the low 16 bits count
  };
  for (const auto &c : cases) {
    EXPECT_EQ(EncryptStr(c.plain, c.key), c.scrambled) << c.plain;
    EXPECT_EQ(DecryptStr(c.scrambled, c.key), c.plain) << c.plain;
  }
  EXPECT_EQ(TyxSysRegSettings::EncryptStr("abc", 0), "61F21B");
}

TEST(Scrambler, MalformedAndOddInput) {
  struct Case {
    const char *scrambled;
    const char *plain;
  };
  const Case cases[] = {
      {"61f21b", "abc"},      // lower case reads the same
      {"61F21B7", "abc"},     // an odd last digit is ignored
      {"61 21B", ""},         // a blank inside a pair
      {"61G21B", ""},         // not a hex digit
      {"FF", "\xEF\xBF\xBD"}, // invalid UTF-8 becomes U+FFFD
  };
  for (const auto &c : cases) EXPECT_EQ(DecryptStr(c.scrambled, 0), c.plain) << c.scrambled;
  EXPECT_EQ(EncryptStr("é", 5).size(), 4u);
  for (uint16_t key = 0; key < 256; ++key) EXPECT_EQ(EncryptStr("Q", key), "51");
}

TEST(Scrambler, RoundTripsForEveryKey) {
  for (const char *text : {"password", "Grüße aus Köln", "p@ss 😀 𝄞"}) {
    for (uint32_t key = 0; key <= 0xFFFF; ++key) {
      const auto k = static_cast<uint16_t>(key);
      ASSERT_EQ(DecryptStr(EncryptStr(text, k), k), text) << text << " key " << key;
    }
  }
}

TEST(Scrambler, KeysCountUtf16Units) {
  EXPECT_EQ(ScramblerKeyOf("ab@example.com"), 14);
  EXPECT_EQ(ScramblerKeyOf("jürgen@例え.jp"), 12);
  EXPECT_EQ(ScramblerKeyOf("😀"), 2);
}

}  // namespace
}  // namespace pw::workers
