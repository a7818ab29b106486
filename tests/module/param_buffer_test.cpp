// The parameter buffer: byte layout, short and malformed buffers, and the
// conversions between buffer values and named parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/edb_error.h"
#include "module/param_conversion.h"
#include "module/param_value.h"

namespace pw::module {
namespace {

using Bytes = std::vector<uint8_t>;

// The worked example: input "To" VarChar(100) = abc, output "Result" CLOB, null.
const Bytes kWorkedExample = {
    0x02, 0, 0, 0,
    0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x54, 0x6F, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x64, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0, 0, 0, 0x61, 0x62, 0x63,
    0x02, 0, 0, 0, 0x06, 0, 0, 0, 0x52, 0x65, 0x73, 0x75, 0x6C, 0x74, 0x03, 0, 0, 0,
    0x96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

// The raw entries loaded from a buffer, next to the named parameters converted from them.
struct Decoded {
  TEDBParamValues values{kCharacterSetAnsi};
  TParams params;
};

// Loads the whole buffer into entries and then builds the named parameters from them.
void Decode(const Bytes &buffer, Decoded &d) {
  TEDBMemoryStream stream(kCharacterSetAnsi);
  stream.Assign(buffer.data(), buffer.size());
  d.values.Load(stream);
  ParamValuesToParams(d.params, d.values);
}

// Writes the named parameters back into the entries, which is where conversion errors are thrown
// as EEDBError, and then saves only the output entries.
Bytes Output(Decoded &d) {
  ParamsToParamValues(d.params, d.values);
  TEDBMemoryStream stream(kCharacterSetAnsi);
  d.values.SaveOutputParams(stream);
  return Bytes(stream.Data(), stream.Data() + stream.Size());
}

// One output entry of the given type, as a host writes it, decoded; the
// input buffer's size goes to `bufferSize` when asked for.
Decoded WithOutput(int32_t dataType, int32_t subType, int32_t length, int32_t scale = 0,
                   std::size_t *bufferSize = nullptr) {
  TEDBParamValues host(kCharacterSetAnsi);
  auto &out = host.Add();
  // Direction code 2 makes this an output entry; entries with code 1 produce no output, as the
  // rules test at the end shows.
  out.SetParamTypeCode(2);
  out.SetName("Out");
  out.SetTypeInfo(dataType, subType, length, scale, 0);
  TEDBMemoryStream stream(kCharacterSetAnsi);
  host.Save(stream);
  if (bufferSize) *bufferSize = stream.Size();
  Decoded d;
  Decode(Bytes(stream.Data(), stream.Data() + stream.Size()), d);
  return d;
}

TEST(ParamBuffer, WorkedExampleDecodesAndAnswersByteForByte) {
  Decoded d;
  Decode(kWorkedExample, d);
  ASSERT_EQ(d.params.Count(), 2u);
  EXPECT_EQ(d.params.ParamByName("to").AsString(), "abc");
  EXPECT_EQ(d.params[0].DataType(), TFieldType::ftString);
  EXPECT_EQ(d.params[1].DataType(), TFieldType::ftMemo);
  EXPECT_TRUE(d.params.ParamByName("RESULT").IsNull());
  // A null output is written as the single flag byte 0x01.
  EXPECT_EQ(Output(d), (Bytes{0x01}));

  d.params.ParamByName("Result").SetAsString("ok");
  // A value is written as a zero flag byte, a four-byte little-endian length of 2, then the text.
  EXPECT_EQ(Output(d), (Bytes{0x00, 0x02, 0, 0, 0, 0x6F, 0x6B}));

  // The host side writes the same input bytes back.
  TEDBMemoryStream again(kCharacterSetAnsi);
  // The routine's value is set back to null so that saving all entries gives back exactly the
  // input bytes.
  d.values[1].SetNull();
  d.values.Save(again);
  EXPECT_EQ(Bytes(again.Data(), again.Data() + again.Size()), kWorkedExample);
}

TEST(ParamBuffer, EveryPrefixOfABufferDecodesWithoutError) {
  // Every length from 0 up to the full buffer must load without throwing.
  for (std::size_t cut = 0; cut <= kWorkedExample.size(); ++cut) {
    Decoded d;
    EXPECT_NO_THROW(Decode(Bytes(kWorkedExample.begin(), kWorkedExample.begin() + cut), d)) << cut;
  }
  Decoded d;
  Decode(Bytes(kWorkedExample.begin(), kWorkedExample.begin() + 40), d);  // cut inside "abc"
  // A text cut short by the end of the buffer keeps only the bytes that are there.
  EXPECT_EQ(d.params[0].AsString(), "a");
}

TEST(ParamBuffer, LyingCountsAllocateNoMoreThanTheBufferHolds) {
  struct Case {
    const char *what;
    Bytes buffer;
    std::size_t entries;
  };
  const Case cases[] = {
      {"negative count reads as 0", {0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {"huge count, nothing behind it", {0xFF, 0xFF, 0xFF, 0x7F}, 0},
      {"huge count, two bytes behind it", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0}, 2},
      {"huge name length", {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x41}, 1},
      {"Char declared 2 GiB long",
       {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 130, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 1, 0, 0, 0, 0x41},
       1},
  };
  for (const auto &c : cases) {
    Decoded d;
    ASSERT_NO_THROW(Decode(c.buffer, d)) << c.what;
    EXPECT_EQ(d.values.Count(), c.entries) << c.what;
    // No loaded text may be longer than the buffer it came from.
    for (std::size_t i = 0; i < d.values.Count(); ++i) EXPECT_LE(d.values[i].Chars().size(), c.buffer.size());
  }
}

TEST(ParamBuffer, OutputConversionsAndTheirMessages) {
  // Each expected message is this fixed prefix with the parameter name, then the case's own text
  // and a closing parenthesis.
  const std::string prefix = "ElevateDB Error #1011 An error occurred with the parameter Out (";
  struct Case {
    int32_t dataType, subType, length;
    std::string offered;
    std::string error;   // empty: accepted
    std::string stored;  // the stored text, when accepted
  };
  // VarChar 10: eleven characters fail with a truncation error, while trailing spaces past the
  // limit are dropped; length 0 sets no limit; sub type 130 pads or cuts to its length without an
  // error.
  const Case cases[] = {
      {1, 0, 10, "ABCDEFGHIJK", "The value ABCDEFGHIJK would result in truncation)", ""},
      {1, 0, 10, "ABCDEFGHIJ   ", "", "ABCDEFGHIJ"},
      {1, 0, 0, std::string(5000, 'x'), "", std::string(5000, 'x')},
      {1, 130, 5, "ab", "", "ab   "},
      {1, 130, 2, "abcd", "", "ab"},
      {3, 150, 0, "ABCDEFGHIJK", "", "ABCDEFGHIJK"},
      {6, 0, 0, "12x", "A conversion error occurred with the value 12x)", ""},
      {6, 0, 0, "2147483648", "The value is out of the range of permissible values for the Integer type)", ""},
      {6, 0, 0, "99999999999999999999", "The value is out of the range of permissible values for the Integer type)", ""},
      {6, 0, 0, "-2147483648", "", ""},
      {5, 0, 0, "32768", "The value is out of the range of permissible values for the SmallInt type)", ""},
      {4, 0, 0, "maybe", "A conversion error occurred with the value maybe)", ""},
      {10, 0, 0, "2026-02-30", "A conversion error occurred with the value 2026-02-30)", ""},
  };
  for (const auto &c : cases) {
    Decoded d = WithOutput(c.dataType, c.subType, c.length);
    d.params[0].SetAsString(c.offered);
    if (c.error.empty()) {
      EXPECT_NO_THROW(Output(d)) << c.offered;
      // An empty `stored` means the case checks only that the value is accepted.
      if (!c.stored.empty()) {
        EXPECT_EQ(d.values[0].Chars(), c.stored);
      }
    } else {
      try {
        Output(d);
        ADD_FAILURE() << "accepted " << c.offered;
      } catch (const EEDBError &e) {
        EXPECT_EQ(e.what(), prefix + c.error);
        EXPECT_EQ(e.Code(), 1011);
      }
    }
  }
}

// The guard against a Char declared gigabytes long caps the padding at the
// size of the buffer that declared it; the routine's own text is never cut
// by it, only by the declared length.
TEST(ParamBuffer, FixedLengthOutputKeepsItsTextWhateverTheBufferSize) {
  std::size_t bufferSize = 0;
  // Measures the buffer for one output entry named "Out", which every case below shares.
  WithOutput(1, 130, 1, 0, &bufferSize);
  const std::size_t cap = bufferSize;  // the same for every case: one entry named "Out"
  const std::string log308(308, 'L');
  struct Case {
    int32_t dataType, length;
    std::string offered;
    std::size_t kept, width;  // characters of `offered` kept; the whole value's width
  };
  const Case cases[] = {
      {1, 1000, log308, 308, 308},                 // longer than the buffer, shorter than declared
      {1, 200, "ab", 2, cap},                      // padding stops at the buffer's size
      {1, 20, "ab", 2, 20},                        // declared length below the buffer's size
      {1, 5, "abcdefg", 5, 5},                     // the declared length still cuts
      {1, 0x7FFFFFFF, log308, 308, 308},           // a huge declaration allocates nothing more
      {2, 1000, std::string(300, 'B'), 300, 300},  // fixed bytes, the same rules
      {2, 200, "ab", 2, cap},
      {2, 3, "abcdef", 3, 3},
  };
  for (const auto &c : cases) {
    Decoded d = WithOutput(c.dataType, 130, c.length);
    d.params[0].SetAsString(c.offered);
    ASSERT_NO_THROW(Output(d)) << c.length;
    const std::string &stored = d.values[0].Chars();
    // Fixed text is padded with spaces and fixed bytes with NULs.
    const char pad = c.dataType == 1 ? ' ' : '\0';
    EXPECT_EQ(stored, c.offered.substr(0, c.kept) + std::string(c.width - c.kept, pad))
        << "type " << c.dataType << ", declared " << c.length;
  }
}

TEST(ParamBuffer, InputRulesOnTheWayIn) {
  TEDBParamValues host(kCharacterSetAnsi);
  // Adds one entry to the host's list with its direction, name and type; its value is set on the
  // reference returned.
  auto add = [&](const char *name, int32_t direction, int32_t type, int32_t sub, int32_t length, int32_t scale) -> auto & {
    auto &v = host.Add();
    v.SetParamTypeCode(direction);
    v.SetName(name);
    v.SetTypeInfo(type, sub, length, scale, 0);
    return v;
  };
  add("Fixed", 1, 1, 130, 5, 0).SetText("ab");
  add("Money", 1, 9, 0, 0, 2).SetWhole(12345);   // 1.2345 at scale 2
  add("Neg", 1, 9, 0, 0, 0).SetWhole(-15000);    // -1.5 at scale 0
  add("Odd", 7, 6, 0, 0, 0).SetWhole(5);         // direction 7: no direction
  add("When", 1, 10, 0, 0, 0).SetWhole(kDayNumberOf18991230 + 2);
  TEDBMemoryStream stream(kCharacterSetAnsi);
  host.Save(stream);
  Decoded d;
  Decode(Bytes(stream.Data(), stream.Data() + stream.Size()), d);
  EXPECT_EQ(d.params.ParamByName("Fixed").AsString(), "ab   ");
  // 12345 is 1.2345 with four implied decimals; rounded to scale 2 it is 1.23, which is 12300.
  EXPECT_EQ(std::get<Currency>(d.params.ParamByName("Money").Value()).scaled, 12300);
  // -1.5 at scale 0 rounds away from zero to -2, which is -20000.
  EXPECT_EQ(std::get<Currency>(d.params.ParamByName("Neg").Value()).scaled, -20000);
  // A direction code outside the known ones gives ptUnknown instead of failing the load.
  EXPECT_EQ(d.params.ParamByName("Odd").ParamType(), TParamType::ptUnknown);
  // The day number two days after the one named by the constant gives 2.0 days.
  EXPECT_EQ(std::get<DateTime>(d.params.ParamByName("When").Value()).days, 2.0);
  d.params.ParamByName("Odd").SetAsString("9");
  EXPECT_TRUE(Output(d).empty());  // only input and no-direction entries
  // Looking up a name that is not there throws; the lookups above show that case is ignored.
  EXPECT_THROW(d.params.ParamByName("Missing"), std::runtime_error);
}

TEST(ParamBuffer, OverlongInputVarCharFailsTheLoad) {
  TEDBParamValues host(kCharacterSetAnsi);
  auto &v = host.Add();
  v.SetParamTypeCode(1);
  v.SetName("To");
  v.SetTypeInfo(1, 0, 0, 0, 0);
  v.SetText("abcdef");
  TEDBMemoryStream stream(kCharacterSetAnsi);
  host.Save(stream);
  Bytes bytes(stream.Data(), stream.Data() + stream.Size());
  // The declared length is patched after saving to 3, which is below the six characters stored, so
  // loading must throw.
  bytes[4 + 4 + 4 + 2 + 4 + 4] = 3;  // declared length 3
  Decoded d;
  EXPECT_THROW(Decode(bytes, d), EEDBError);
}

TEST(ParamBuffer, UnicodeTextAndCodePagesRoundTrip) {
  // The same entries are saved and loaded under both character sets.
  for (const int32_t characterSet : {kCharacterSetAnsi, kCharacterSetUnicode}) {
    TEDBParamValues host(characterSet);
    auto &greek = host.Add();
    greek.SetParamTypeCode(3);
    greek.SetName("Text");
    greek.SetTypeInfo(1, 0, 0, 0, 0x0408);  // el-GR: code page 1253 under ANSI
    greek.SetText("Καλημέρα");
    auto &clob = host.Add();
    clob.SetParamTypeCode(3);
    clob.SetName("Body");
    clob.SetTypeInfo(3, 150, 0, 0, 0);
    clob.SetText("Grüße €");
    TEDBMemoryStream stream(characterSet);
    host.Save(stream);
    TEDBParamValues module(characterSet);
    // Rewound because saving leaves the position at the end of the stream.
    stream.SetPosition(0);
    module.Load(stream);
    EXPECT_EQ(module[0].Chars(), "Καλημέρα") << characterSet;
    EXPECT_EQ(module[1].Chars(), "Grüße €") << characterSet;
    // Under both sets the entry's code page comes from its collation value.
    EXPECT_EQ(module[0].CodePage(), 1253);
  }
}

}  // namespace
}  // namespace pw::module
