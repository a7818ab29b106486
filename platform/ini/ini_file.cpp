/*
 * Reads and writes settings files with SimpleIni, matching key names case-insensitively and
 * reading integers in decimal or hex. Each read loads the whole file, and the default is returned
 * when the file is absent or cannot be parsed. IniSection takes one snapshot of a section for
 * repeated lookups. Writes go through atomicfile::LockedRewrite: its callback checks the current
 * text with ProblemWith, edits it with SimpleIni and returns the new content. Any failure is
 * raised as a runtime_error naming the file.
 */
#include "platform/ini/ini_file.h"

#include <strings.h>

// Text stays UTF-8 end to end; Debian ships SimpleIni without its converter.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "platform/atomicfile/locked_rewrite.h"
#include "platform/codepage/utf.h"

namespace pw::ini {

namespace {

constexpr std::size_t kMaxValueLength = 2047;

bool LoadInto(CSimpleIniA &ini, const std::string &content) {
  ini.SetUnicode(true);
  // With multi-key off, a key repeated in a section keeps a single value.
  ini.SetMultiKey(false);
  ini.SetSpaces(false);  // "Key=value", as the Windows profile functions write it
  return ini.LoadData(content.data(), content.size()) >= 0;
}

bool ParseDigits(std::string_view digits, int base, uint64_t &out) {
  // Twenty characters is the most a decimal uint64 needs. from_chars must also use every character
  // without overflowing, so '12a' or an empty string fails.
  if (digits.empty() || digits.size() > 20) return false;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// Why `content` is no settings file we may rewrite, or "": it must be text
// (no NUL byte, valid UTF-8), and every line blank, a comment, a closed
// [section] or a key=value. Rewriting anything else would keep its stray
// lines beside ours, and the next reader might take them for keys.
std::string ProblemWith(const std::string &content) {
  if (content.find('\0') != std::string::npos) return "it is not text (it holds NUL bytes)";
  // Valid UTF-8 must survive the round trip through UTF-16 unchanged and give the same length that
  // text::Utf16Length counts.
  if (text::Utf8ToUtf16(content).size() != text::Utf16Length(content) ||
      text::Utf16ToUtf8(text::Utf8ToUtf16(content)) != content)
    return "it is not text (it is not valid UTF-8)";
  std::size_t number = 0;
  std::size_t start = 0;
  // Using <= also visits the text after the last newline, which is empty when the file ends in a
  // line break. For example, 'a=1' followed by a newline yields the lines 'a=1' and '', and
  // passes.
  while (start <= content.size()) {
    const std::size_t end = std::min(content.find('\n', start), content.size());
    std::string_view line(content.data() + start, end - start);
    ++number;
    start = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    // Trimming with isspace lets CRLF line ends and indented lines pass.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return "line " + std::to_string(number) + " opens a section it does not close";
      continue;
    }
    // Any '=' will do, even at the start, as in '=x'.
    if (line.find('=') == std::string_view::npos)
      return "line " + std::to_string(number) + " is neither a [section] nor a key=value";
  }
  return {};
}

}  // namespace

bool ParseIniInteger(const std::string &text, int32_t &value) {
  std::string_view s = text;
  // The sign is taken off before the prefix is checked, so '-$10' reads as -16.
  const bool negative = !s.empty() && s.front() == '-';
  if (negative || (!s.empty() && s.front() == '+')) s.remove_prefix(1);
  uint64_t magnitude = 0;
  bool hex = false;
  // '0x' alone is too short for this branch and then fails as decimal.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = ParseDigits(s.substr(2), 16, magnitude);
    if (!hex) return false;
  } else if (!s.empty() && s[0] == '$') {
    hex = ParseDigits(s.substr(1), 16, magnitude);
    if (!hex) return false;
  } else if (!ParseDigits(s, 10, magnitude)) {
    return false;
  }
  // Hex may spell all 32 bits ($FFFFFFFF is -1); decimal must fit the range.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  if (magnitude > limit) return false;
  const auto bits = static_cast<uint32_t>(magnitude);
  // Negation is done on uint32 and the bits are reinterpreted. '-2147483648' gives a magnitude of
  // 0x80000000; 0u minus that is 0x80000000, which reads as INT32_MIN. '$FFFFFFFF' reads as -1. On
  // any false return, value is left unchanged.
  value = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}

std::string IniFile::ReadString(const std::string &section, const std::string &key,
                                const std::string &defaultValue) const {
  // Each call reads and parses the whole file through a new IniSection.
  return IniSection(*this, section).ReadString(key, defaultValue);
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSection(const std::string &section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  const auto content = atomicfile::ReadWhole(path_);
  CSimpleIniA ini;
  // A file that cannot be read or parsed yields an empty list, so every read falls back to its
  // default.
  if (!content || !LoadInto(ini, *content)) return entries;
  CSimpleIniA::TNamesDepend keys;
  ini.GetAllKeys(section.c_str(), keys);
  keys.sort(CSimpleIniA::Entry::LoadOrder());
  for (const auto &key : keys) entries.emplace_back(key.pItem, ini.GetValue(section.c_str(), key.pItem, ""));
  return entries;
}

int32_t IniFile::ReadInteger(const std::string &section, const std::string &key, int32_t defaultValue) const {
  int32_t value = 0;
  // A missing key and text that is not a valid integer both give defaultValue.
  return ParseIniInteger(ReadString(section, key, ""), value) ? value : defaultValue;
}

IniSection::IniSection(const IniFile &file, const std::string &section) : entries_(file.ReadSection(section)) {}

std::string IniSection::ReadString(const std::string &key, const std::string &defaultValue) const {
  for (const auto &[name, value] : entries_)
    if (strcasecmp(name.c_str(), key.c_str()) == 0) return std::string(text::Utf16Prefix(value, kMaxValueLength));
  return defaultValue;
}

int32_t IniSection::ReadInteger(const std::string &key, int32_t defaultValue) const {
  int32_t value = 0;
  return ParseIniInteger(ReadString(key, ""), value) ? value : defaultValue;
}

void IniFile::WriteString(const std::string &section, const std::string &key, const std::string &value) const {
  // A line break would be written as is and start a new key of the writer's
  // choosing; so would "=" or "]" in a name.
  if (value.find_first_of("\r\n") != std::string::npos)
    throw std::runtime_error("Unable to write to " + path_ + ": the value of " + key + " holds a line break");
  if (key.empty() || key.find_first_of("\r\n=") != std::string::npos || section.find_first_of("\r\n]") != std::string::npos)
    throw std::runtime_error("Unable to write to " + path_ + ": the name '" + section + "/" + key +
                             "' holds a line break, '=' or ']'");
  // Errors raised in the callback or by the rewrite are raised again with the file's path in
  // front. The checks above throw before this point, so their messages are not prefixed twice.
  try {
    atomicfile::LockedRewrite(path_, 0600, [&](const std::string &current) {
      // A refusal from ProblemWith aborts the rewrite and becomes the reason given in the message.
      if (const std::string problem = ProblemWith(current); !problem.empty()) throw std::runtime_error(problem);
      CSimpleIniA ini;
      if (!LoadInto(ini, current)) throw std::runtime_error("it cannot be parsed");
      if (ini.SetValue(section.c_str(), key.c_str(), value.c_str()) < 0) throw std::runtime_error("the value was refused");
      std::string out;
      if (ini.Save(out) < 0) throw std::runtime_error("it could not be written out");
      return out;
    });
  } catch (const std::exception &e) {
    throw std::runtime_error("Unable to write to " + path_ + ": " + e.what());
  }
}

bool IniFile::DeleteKey(const std::string &section, const std::string &key) const {
  bool deleted = false;
  try {
    atomicfile::LockedRewrite(path_, 0600, [&](const std::string &current) {
      if (const std::string problem = ProblemWith(current); !problem.empty()) throw std::runtime_error(problem);
      CSimpleIniA ini;
      if (!LoadInto(ini, current)) throw std::runtime_error("it cannot be parsed");
      // The file is rewritten even when the key was absent; deleted only reports whether the key
      // was there.
      deleted = ini.Delete(section.c_str(), key.c_str());
      std::string out;
      if (ini.Save(out) < 0) throw std::runtime_error("it could not be written out");
      return out;
    });
  } catch (const std::exception &e) {
    throw std::runtime_error("Unable to write to " + path_ + ": " + e.what());
  }
  return deleted;
}

void IniFile::WriteInteger(const std::string &section, const std::string &key, int32_t value) const {
  // The value is written in decimal, which ParseIniInteger reads back, negative numbers included.
  WriteString(section, key, std::to_string(value));
}

}  // namespace pw::ini
