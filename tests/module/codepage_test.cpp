/*
 * Checks the code page and UTF helpers. Text goes from UTF-8 to single-byte and multibyte code
 * pages and back, characters a page lacks become question marks, collation values map to a code
 * page, and lengths and cuts are counted in UTF-16 units.
 */
#include <gtest/gtest.h>

#include "platform/codepage/codepage.h"
#include "platform/codepage/utf.h"

namespace pw {
namespace {

TEST(CodePage, ConvertsBothWaysAndReplacesWhatThePageLacks) {
  struct Case {
    const char *utf8;
    int codePage;
    std::string bytes;
  };
  const Case cases[] = {
      {"abc", 0, "abc"},
      {"€ Ÿ é", 1252, "\x80 \x9F \xE9"},
      {"Łódź", 1250, "\xA3\xF3\x64\x9F"},
      {"Жук", 1251, "\xC6\xF3\xEA"},
      {"日本", 932, "\x93\xFA\x96\x7B"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codepage::FromUtf8(c.utf8, c.codePage), c.bytes) << c.utf8;
    EXPECT_EQ(codepage::ToUtf8(c.bytes, c.codePage), c.utf8) << c.utf8;
  }
  // With no page given, Ω and the emoji each become one "?", so the four-byte emoji does not turn
  // into several marks.
  EXPECT_EQ(codepage::FromUtf8("Ωmega 😀"), "?mega ?");
  // Conversion stops at the first NUL byte, so the bytes after it are dropped.
  EXPECT_EQ(codepage::ToUtf8(std::string("ab\0cd", 5)), "ab");
}

TEST(CodePage, CollationsSelectTheirLocalesPage) {
  struct Case {
    int32_t collation;
    int codePage;
  };
  const Case cases[] = {{0, 0},          {0x0409, 1252}, {0x0407 | (1 << 20), 1252}, {0x0415, 1250},
                        {0x0419, 1251},  {0x0C1A, 1251}, {0x081A, 1250},             {0x0408, 1253},
                        {0x041F, 1254},  {0x040D, 1255}, {0x0401, 1256},             {0x0425, 1257},
                        {0x042A, 1258},  {0x041E, 874},  {0x0411, 932},              {0x0804, 936},
                        {0x0412, 949},   {0x0404, 950},  {0x7FFF, 0}};
  // The expected values show that setting bit 20 beside a locale still gives that locale's page,
  // while 0 and an unknown value like 0x7FFF give page 0.
  for (const auto &c : cases) EXPECT_EQ(codepage::OfCollation(c.collation), c.codePage) << c.collation;
}

TEST(Utf, CountsAndCutsInUtf16Units) {
  // "a" counts 1, the emoji is a surrogate pair and counts 2, and "é" counts 1, giving 4.
  EXPECT_EQ(text::Utf16Length("a😀é"), 4u);
  // A cut of 2 would split the emoji's surrogate pair, so the prefix stops before it at "a"; a cut
  // of 3 keeps the whole pair.
  EXPECT_EQ(text::Utf16Prefix("a😀é", 2), "a");
  EXPECT_EQ(text::Utf16Prefix("a😀é", 3), "a😀");
  EXPECT_EQ(text::Utf16ToUtf8(text::Utf8ToUtf16("p@ss 😀")), "p@ss 😀");
  // A lone lead byte with no continuation byte decodes to the replacement character U+FFFD.
  EXPECT_EQ(text::Utf8ToUtf16("\xC3"), u"\xFFFD");
}

}  // namespace
}  // namespace pw
