// The settings file: a Windows-style INI file read and written key by key.
//
// Section and key names ignore case; other sections, keys and comments
// survive every write. Text values read back at most 2047 characters.
// Integers read as decimal, "0x"/"0X" hex or "$" hex; anything else (or a
// value beyond 32 bits) reads as the default. Reads never fail: a missing or
// unreadable file reads as all defaults.
//
// Each write is a locked, atomic whole-file rewrite (a new file is created
// private, mode 0600, since it holds a credential); a refused write raises
// std::runtime_error "Unable to write to <path>", and so does a value holding
// CR or LF or a name holding CR, LF, "=" (key) or "]" (section), since they
// could plant keys of their own; the reason is appended.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pw::ini {

class IniFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  const std::string &FileName() const { return path_; }
  std::string ReadString(const std::string &section, const std::string &key, const std::string &defaultValue) const;
  int32_t ReadInteger(const std::string &section, const std::string &key, int32_t defaultValue) const;
  // Every key of a section with its value, in file order.
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string &section) const;
  void WriteString(const std::string &section, const std::string &key, const std::string &value) const;
  void WriteInteger(const std::string &section, const std::string &key, int32_t value) const;
  // Removes the key, the same locked, atomic way; false when it was not there.
  bool DeleteKey(const std::string &section, const std::string &key) const;

 private:
  std::string path_;
};

// One section of the file, read once: every later read answers from this
// snapshot with IniFile's rules (names ignore case, text cut to 2047
// characters, integers as ReadInteger reads them), so values read together
// were stored together even while another process saves.
class IniSection {
 public:
  IniSection(const IniFile &file, const std::string &section);
  std::string ReadString(const std::string &key, const std::string &defaultValue) const;
  int32_t ReadInteger(const std::string &key, int32_t defaultValue) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Integer text as the settings file reads it; false when it is none.
bool ParseIniInteger(const std::string &text, int32_t &value);

}  // namespace pw::ini
