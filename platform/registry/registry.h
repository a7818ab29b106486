// A file-backed stand-in for the Windows registry below HKEY_CURRENT_USER.
//
// The store lives under $POSTWRIGHT_REGISTRY (default
// $XDG_CONFIG_HOME/postwright/registry, else ~/.config/postwright/registry).
// A key is a folder; its values (REG_SZ, REG_EXPAND_SZ, REG_DWORD, typed)
// live in one file per key, replaced atomically on every write; its subkeys
// in the folder's "keys" subfolder. Key and value names compare ignoring case.
// A key path is split at backslashes; a component that is empty, "." or
// "..", or holds "/" or NUL, cannot be opened or created, so no key path
// reaches outside the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pw::registry {

enum class ValueType { Sz, ExpandSz, Dword };

struct Value {
  std::string name;
  ValueType type = ValueType::Sz;
  std::string text;  // REG_SZ and REG_EXPAND_SZ
  uint32_t dword = 0;
};

std::string TypeName(ValueType type);
std::filesystem::path DefaultRoot();

class Registry {
 public:
  explicit Registry(std::filesystem::path root = DefaultRoot()) : root_(std::move(root)) {}

  // Opens `keyPath` (backslash-separated), creating missing keys when asked.
  // False when a component is invalid, a key is missing (and not created) or
  // the folders cannot be made.
  bool OpenKey(const std::string &keyPath, bool canCreate);
  void CloseKey() { current_.reset(); }
  bool KeyExists(const std::string &keyPath) const;
  // Deletes a key and its subkeys; false when it does not exist.
  bool DeleteKey(const std::string &keyPath);

  // Reads of the open key. A missing string reads as ""; a value of another
  // type raises "Invalid data type for '<name>'"; the text ends at its first NUL.
  std::string ReadString(const std::string &name) const;
  // Raises for a missing value or one that is no REG_DWORD.
  int32_t ReadInteger(const std::string &name) const;
  std::optional<Value> ReadValue(const std::string &name) const;
  std::vector<Value> ListValues() const;

  void WriteString(const std::string &name, const std::string &value, ValueType type = ValueType::Sz);
  void WriteInteger(const std::string &name, int32_t value);
  bool DeleteValue(const std::string &name);

 private:
  std::optional<std::filesystem::path> Resolve(const std::string &keyPath, bool canCreate) const;
  std::filesystem::path ValuesFile() const;
  void Rewrite(const std::string &name, const std::optional<Value> &replacement);

  std::filesystem::path root_;
  std::optional<std::filesystem::path> current_;
};

}  // namespace pw::registry
