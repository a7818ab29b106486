/*
 * Maps registry keys onto folders and each key's values onto one escaped text file. Resolve walks
 * a backslash-separated key path component by component, matching subkey folders
 * case-insensitively and optionally creating them; OpenKey keeps the result in current_, which
 * every value operation reaches through ValuesFile. Reads parse the whole values file each time.
 * Writes go through Rewrite, which re-parses and re-serialises the file inside LockedRewrite so
 * the other values survive.
 */
#include "platform/registry/registry.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/atomicfile/locked_rewrite.h"
#include "platform/codepage/utf.h"

namespace pw::registry {

namespace fs = std::filesystem;

namespace {

constexpr const char *kValuesFile = "values";
constexpr const char *kSubkeys = "keys";

// Upper-cases ASCII a–z and Latin-1 letters U+00E0 to U+00FE except U+00F7 after converting to
// UTF-16, so "café" and "CAFÉ" compare equal; other characters must match exactly.
std::u16string Folded(const std::string &name) {
  std::u16string units = text::Utf8ToUtf16(name);
  for (auto &u : units)
    if ((u >= u'a' && u <= u'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) u -= 32;
  return units;
}

bool IsUsableComponent(const std::string &component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find('/') == std::string::npos && component.find('\0') == std::string::npos;
}

std::vector<std::string> SplitKeyPath(const std::string &keyPath) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : keyPath) {
    if (c == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  // "Software\App\" gives {"Software", "App"}; "a\\b" gives {"a", "", "b"}, and "" gives {""},
  // whose empty parts Resolve rejects.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();  // a trailing backslash names the same key
  return parts;
}

// Values are stored one a line: TYPE TAB name TAB data, with backslash escapes.
std::string Escape(const std::string &s) {
  std::string out;
  for (const char c : s) {
    // Escaping tab, CR and LF keeps each value on one line and each field between its two tabs.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A lone trailing backslash is kept as is; an unknown escape such as "\x" yields just "x".
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
  }
  return out;
}

std::vector<Value> Parse(const std::string &content) {
  std::vector<Value> values;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t a = line.find('\t');
    const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    // Lines without two tabs are skipped; an unknown type name reads as REG_SZ, and DWORD data
    // that is not a decimal number reads as 0.
    if (b == std::string::npos) continue;
    Value v;
    const std::string type = line.substr(0, a);
    v.name = Unescape(line.substr(a + 1, b - a - 1));
    const std::string data = Unescape(line.substr(b + 1));
    if (type == "REG_DWORD") {
      v.type = ValueType::Dword;
      v.dword = static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
    } else {
      v.type = type == "REG_EXPAND_SZ" ? ValueType::ExpandSz : ValueType::Sz;
      v.text = data;
    }
    values.push_back(std::move(v));
  }
  return values;
}

std::string Serialize(const std::vector<Value> &values) {
  std::string out;
  for (const auto &v : values) {
    out += TypeName(v.type) + "\t" + Escape(v.name) + "\t" +
           (v.type == ValueType::Dword ? std::to_string(v.dword) : Escape(v.text)) + "\n";
  }
  return out;
}

[[noreturn]] void InvalidType(const std::string &name) {
  throw std::runtime_error("Invalid data type for '" + name + "'");
}

}  // namespace

std::string TypeName(ValueType type) {
  switch (type) {
    case ValueType::Sz: return "REG_SZ";
    case ValueType::ExpandSz: return "REG_EXPAND_SZ";
    case ValueType::Dword: return "REG_DWORD";
  }
  // Reached only for a value outside the enumeration.
  return "REG_SZ";
}

fs::path DefaultRoot() {
  if (const char *explicitRoot = std::getenv("POSTWRIGHT_REGISTRY"); explicitRoot && *explicitRoot)
    return explicitRoot;
  // Order: POSTWRIGHT_REGISTRY, then XDG_CONFIG_HOME, then HOME; an empty variable counts as
  // unset, and with no HOME the store sits under "/.config".
  if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "postwright" / "registry";
  const char *home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".config" / "postwright" / "registry";
}

std::optional<fs::path> Registry::Resolve(const std::string &keyPath, bool canCreate) const {
  fs::path folder = root_;
  std::error_code error;
  for (const std::string &component : SplitKeyPath(keyPath)) {
    if (!IsUsableComponent(component)) return std::nullopt;
    const fs::path subkeys = folder / kSubkeys;
    std::optional<fs::path> match;
    for (fs::directory_iterator it(subkeys, error), end; !error && it != end; it.increment(error))
      if (it->is_directory() && Folded(it->path().filename().string()) == Folded(component)) match = it->path();
    if (!match) {
      if (!canCreate) return std::nullopt;
      match = subkeys / component;
      // Creates "keys" as well when needed; the new folder keeps the caller's spelling.
      fs::create_directories(*match, error);
      if (error) return std::nullopt;
    }
    folder = *match;
  }
  return folder;
}

bool Registry::OpenKey(const std::string &keyPath, bool canCreate) {
  current_ = Resolve(keyPath, canCreate);
  return current_.has_value();
}

bool Registry::KeyExists(const std::string &keyPath) const { return Resolve(keyPath, false).has_value(); }

bool Registry::DeleteKey(const std::string &keyPath) {
  const auto folder = Resolve(keyPath, false);
  // The store root itself is never removed.
  if (!folder || *folder == root_) return false;
  std::error_code error;
  fs::remove_all(*folder, error);
  return !error;
}

fs::path Registry::ValuesFile() const {
  // Every value operation needs an open key and throws without one.
  if (!current_) throw std::runtime_error("no registry key is open");
  return *current_ / kValuesFile;
}

std::vector<Value> Registry::ListValues() const {
  // A missing values file reads as no values.
  return Parse(atomicfile::ReadWhole(ValuesFile().string()).value_or(""));
}

std::optional<Value> Registry::ReadValue(const std::string &name) const {
  for (auto &v : ListValues())
    if (Folded(v.name) == Folded(name)) return v;
  return std::nullopt;
}

std::string Registry::ReadString(const std::string &name) const {
  const auto v = ReadValue(name);
  if (!v) return {};
  if (v->type == ValueType::Dword) InvalidType(name);
  // "ab\0cd" reads as "ab".
  return v->text.substr(0, v->text.find('\0'));
}

int32_t Registry::ReadInteger(const std::string &name) const {
  const auto v = ReadValue(name);
  if (!v || v->type != ValueType::Dword) InvalidType(name);
  // Stored unsigned, so 4294967295 reads back as -1.
  return static_cast<int32_t>(v->dword);
}

void Registry::Rewrite(const std::string &name, const std::optional<Value> &replacement) {
  atomicfile::LockedRewrite(ValuesFile().string(), 0600, [&](const std::string &current) {
    std::vector<Value> values = Parse(current);
    // Under the lock every case-insensitive match is removed and the replacement appended, so a
    // rewritten value moves to the end and takes the new name's spelling.
    std::erase_if(values, [&](const Value &v) { return Folded(v.name) == Folded(name); });
    if (replacement) values.push_back(*replacement);
    return Serialize(values);
  });
}

void Registry::WriteString(const std::string &name, const std::string &value, ValueType type) {
  // Text asked for as REG_DWORD is stored as REG_SZ.
  Rewrite(name, Value{name, type == ValueType::Dword ? ValueType::Sz : type, value, 0});
}

void Registry::WriteInteger(const std::string &name, int32_t value) {
  Rewrite(name, Value{name, ValueType::Dword, "", static_cast<uint32_t>(value)});
}

bool Registry::DeleteValue(const std::string &name) {
  // Returns false without rewriting when no value matches.
  if (!ReadValue(name)) return false;
  Rewrite(name, std::nullopt);
  return true;
}

}  // namespace pw::registry
