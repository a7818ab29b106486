/*
 * Converts between UTF-8 and Windows code pages and maps a collation's locale id to its page. Code
 * page 0 and pages without an iconv name fall back to kDefaultAnsi through Effective. Single-byte
 * pages use a byte-to-code-point table and its reverse, built once for ten pages: 1252 from
 * identity plus kCp1252High, the others by asking iconv about each byte. The four multi-byte pages
 * open an iconv descriptor per call and convert one character at a time, writing '?' for anything
 * that fails.
 */
#include "platform/codepage/codepage.h"

#include <iconv.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/codepage/utf.h"

namespace pw::codepage {

namespace {

struct LocaleEntry {
  uint16_t lcidOrLanguage;
  int codePage;
};

// Full locale ids first (they decide where one language spans two pages),
// then primary language ids (low 10 bits) for the rest.
constexpr LocaleEntry kFullLocales[] = {
    {0x0C1A, 1251},  // sr-Cyrl
    {0x081A, 1250},  // sr-Latn
    {0x0804, 936},   // zh-CN
    {0x1004, 936},   // zh-SG
    {0x0404, 950},   // zh-TW
    {0x0C04, 950},   // zh-HK
};

constexpr LocaleEntry kLanguages[] = {
    {0x09, 1252}, {0x07, 1252}, {0x0C, 1252}, {0x0A, 1252}, {0x10, 1252}, {0x13, 1252},
    {0x16, 1252}, {0x1D, 1252}, {0x06, 1252}, {0x14, 1252}, {0x0B, 1252},  // Western
    {0x15, 1250}, {0x05, 1250}, {0x0E, 1250}, {0x1B, 1250}, {0x24, 1250}, {0x1A, 1250},
    {0x18, 1250},                                                          // Central European
    {0x19, 1251}, {0x22, 1251}, {0x02, 1251},                              // Cyrillic
    {0x08, 1253}, {0x1F, 1254}, {0x0D, 1255}, {0x01, 1256},
    {0x25, 1257}, {0x26, 1257}, {0x27, 1257},                              // Baltic
    {0x2A, 1258}, {0x1E, 874},  {0x11, 932},  {0x12, 949},
};

// The 0x80..0x9F block of Windows-1252; undefined bytes map to the same C1 code.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// toUnicode is indexed by byte; fromUnicode maps a code point back to a byte and holds only code
// points that some byte decodes to.
struct SingleByteTable {
  std::array<char32_t, 256> toUnicode{};
  std::map<char32_t, unsigned char> fromUnicode;
};

const char *IconvName(int codePage) {
  switch (codePage) {
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    default: return nullptr;
  }
}

bool IsMultiByte(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

// Owns one iconv descriptor; ok is false when iconv_open refused the pair of names, and then
// nothing is closed.
class Iconv {
 public:
  Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts one unit of input; false when the input cannot be converted.
  bool Convert(std::string_view in, std::string &out) {
    // Resets the shift state so each unit converts on its own, unaffected by what the previous
    // call left behind.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    auto *src = const_cast<char *>(in.data());
    std::size_t srcLeft = in.size();
    char *dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) return false;
    out.append(buffer, dst);
    // Incomplete input, such as a lone lead byte, makes iconv fail or leave bytes unread, and
    // either way the result is false.
    return srcLeft == 0;
  }

 private:
  iconv_t cd_;
};

SingleByteTable BuildTable(int codePage) {
  SingleByteTable table;
  // Every byte starts as the code point of equal value, which stays for bytes below 0x80, for
  // 1252's bytes from 0xA0 up, and for every byte when iconv cannot open the page.
  for (int b = 0; b < 256; ++b) table.toUnicode[b] = static_cast<char32_t>(b);
  if (codePage == 1252) {
    for (int b = 0x80; b < 0xA0; ++b) table.toUnicode[b] = kCp1252High[b - 0x80];
  } else if (const char *name = IconvName(codePage)) {
    Iconv cd("UTF-8", name);
    for (int b = 0x80; b < 256 && cd.ok(); ++b) {
      const char byte = static_cast<char>(b);
      std::string utf8;
      std::size_t pos = 0;
      // A byte iconv cannot convert on its own reads as '?'.
      table.toUnicode[b] = cd.Convert({&byte, 1}, utf8) && !utf8.empty()
                               ? text::DecodeUtf8(utf8, pos)
                               : char32_t{'?'};
    }
  }
  // Runs from byte 255 down, so when several bytes decode to the same code point the lowest byte
  // is written last and wins; every byte read as '?' gives way to byte 0x3F itself.
  for (int b = 255; b >= 0; --b) table.fromUnicode[table.toUnicode[b]] = static_cast<unsigned char>(b);
  return table;
}

const SingleByteTable &TableFor(int codePage) {
  // Built once on first use (a function-local static is initialised exactly
  // once, safely from any thread); read-only afterwards, so no lock.
  static const std::map<int, SingleByteTable> tables = [] {
    std::map<int, SingleByteTable> all;
    for (const int page : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258})
      all.emplace(page, BuildTable(page));
    return all;
  }();
  // at would throw for a page missing here, but Effective returns only 1252 or pages IconvName
  // knows, and once the four multi-byte pages are routed away, all of those are in this list.
  return tables.at(codePage);
}

int Effective(int codePage) {
  if (codePage == 0) return kDefaultAnsi;
  if (codePage == 1252 || IconvName(codePage)) return codePage;
  return kDefaultAnsi;
}

std::string MultiByteFromUtf8(std::string_view utf8, int codePage) {
  Iconv cd(IconvName(codePage), "UTF-8");
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    // Decoding only finds where the next code point ends, so iconv gets exactly one character; one
    // that fails becomes a single '?'.
    text::DecodeUtf8(utf8, pos);
    if (!cd.ok() || !cd.Convert(utf8.substr(start, pos - start), out)) out += '?';
  }
  return out;
}

std::string MultiByteToUtf8(std::string_view bytes, int codePage) {
  Iconv cd("UTF-8", IconvName(codePage));
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Try one byte, then a lead byte with its trail byte.
    if (cd.ok() && cd.Convert(bytes.substr(pos, 1), out)) {
      pos += 1;
    } else if (cd.ok() && pos + 1 < bytes.size() && cd.Convert(bytes.substr(pos, 2), out)) {
      pos += 2;
    } else {
      // A byte that starts neither a one-byte nor a two-byte character becomes '?', and only that
      // byte is skipped.
      out += "?";
      pos += 1;
    }
  }
  return out;
}

}  // namespace

int OfCollation(int32_t collation) {
  // Only the low 16 bits are the locale id. A full id is looked up first because its language
  // alone can point elsewhere: 0x0C1A gives 1251, while 0x041A, absent from kFullLocales, has
  // 0x041A & 0x3FF = 0x1A and gives 1250.
  const auto lcid = static_cast<uint16_t>(static_cast<uint32_t>(collation) & 0xFFFFu);
  // 0 is returned as is, meaning the default page.
  if (lcid == 0) return 0;
  for (const auto &entry : kFullLocales)
    if (entry.lcidOrLanguage == lcid) return entry.codePage;
  for (const auto &entry : kLanguages)
    if (entry.lcidOrLanguage == (lcid & 0x3FF)) return entry.codePage;
  return 0;
}

std::string FromUtf8(std::string_view utf8, int codePage) {
  codePage = Effective(codePage);
  if (IsMultiByte(codePage)) return MultiByteFromUtf8(utf8, codePage);
  const auto &table = TableFor(codePage);
  // The ASCII prefix is copied unchanged, since every table here maps bytes below 0x80 to
  // themselves.
  std::size_t pos = text::AsciiPrefixLength(utf8);
  std::string out(utf8.substr(0, pos));
  if (pos == utf8.size()) return out;
  out.reserve(utf8.size());
  while (pos < utf8.size()) {
    const char32_t cp = text::DecodeUtf8(utf8, pos);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    const auto found = table.fromUnicode.find(cp);
    // A code point that no byte of the page decodes to becomes '?'.
    out += found == table.fromUnicode.end() ? '?' : static_cast<char>(found->second);
  }
  return out;
}

std::string ToUtf8(std::string_view bytes, int codePage) {
  // find gives npos when there is no NUL, and min then keeps the whole input.
  bytes = bytes.substr(0, std::min(bytes.size(), bytes.find('\0')));
  codePage = Effective(codePage);
  if (IsMultiByte(codePage)) return MultiByteToUtf8(bytes, codePage);
  const auto &table = TableFor(codePage);
  const std::size_t ascii = text::AsciiPrefixLength(bytes);
  std::string out(bytes.substr(0, ascii));
  if (ascii == bytes.size()) return out;
  out.reserve(bytes.size() * 2);
  // Each remaining byte is one table lookup, appended as UTF-8.
  for (const char c : bytes.substr(ascii)) text::AppendUtf8(out, table.toUnicode[static_cast<unsigned char>(c)]);
  return out;
}

}  // namespace pw::codepage
