/*
 * Keeps the engine catalog, an INI file named kCatalogFileName in the config folder, holding the
 * engine signature, a password hash per user and a file per database. A password is stored as the
 * tag pbkdf2-sha256, the iteration count, the salt and the hash, joined by '$', with salt and hash
 * in lowercase hex. VerifyPassword derives the hash again with the stored salt and count and
 * compares the two.
 */
#include "platform/db/engine_catalog.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <filesystem>
#include <vector>

#include "platform/db/db_connection.h"
#include "platform/ini/ini_file.h"

namespace pw::db {

namespace {

constexpr int kIterations = 100000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string Hex(const unsigned char *bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // High nibble first: byte 0xAB gives "ab".
  for (std::size_t i = 0; i < n; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return out;
}

std::vector<unsigned char> Unhex(const std::string &hex) {
  std::vector<unsigned char> out;
  // Reads two characters at a time and ignores a last odd one; a pair that stoi cannot read
  // throws, and VerifyPassword turns that into false.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<unsigned char> Derive(const std::string &password, const std::vector<unsigned char> &salt, int iterations) {
  std::vector<unsigned char> hash(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(hash.size()), hash.data()) != 1)
    throw DbError("could not hash the password");
  return hash;
}

}  // namespace

std::string HashPassword(const std::string &password) {
  std::vector<unsigned char> salt(kSaltBytes);
  // A fresh random salt on each call, so equal passwords give different stored strings.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) throw DbError("no random bytes for a password salt");
  const auto hash = Derive(password, salt, kIterations);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + Hex(salt.data(), salt.size()) + "$" +
         Hex(hash.data(), hash.size());
}

bool VerifyPassword(const std::string &password, const std::string &stored) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Splits at every '$'; anything other than exactly four fields with the right tag fails.
  for (std::size_t end; (end = stored.find('$', start)) != std::string::npos; start = end + 1)
    fields.push_back(stored.substr(start, end - start));
  fields.push_back(stored.substr(start));
  if (fields.size() != 4 || fields[0] != "pbkdf2-sha256") return false;
  try {
    // The stored count is used rather than kIterations, so each entry is checked with the count it
    // was made with.
    const int iterations = std::stoi(fields[1]);
    if (iterations < 1) return false;
    const auto expected = Unhex(fields[3]);
    const auto actual = Derive(password, Unhex(fields[2]), iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ; a hash of another length fails
    // before the comparison.
    return expected.size() == actual.size() && CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
  } catch (const std::exception &) {
    return false;
  }
}

EngineCatalog::EngineCatalog(const std::string &configPath)
    // Absolute, so that every message names the file a person can look for.
    : folder_(configPath), path_(std::filesystem::absolute(std::filesystem::path(configPath) / kCatalogFileName).string()) {}

bool EngineCatalog::Exists() const { return std::filesystem::exists(path_); }

void EngineCatalog::Create(const std::string &signature, const std::string &administratorPassword) const {
  if (Exists()) throw DbError("an engine catalog already exists at " + path_);
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  const ini::IniFile file(path_);
  file.WriteString("Engine", "Signature", signature);
  file.WriteString("Users", kAdministrator, HashPassword(administratorPassword));
}

void EngineCatalog::CheckSignature(const std::string &signature) const {
  if (!Exists()) throw DbError("there is no engine catalog at " + path_ + " (create one with 'postwright engine init')");
  if (ini::IniFile(path_).ReadString("Engine", "Signature", "") != signature)
    throw DbError("the engine signature does not match the catalog at " + path_);
}

void EngineCatalog::CheckLogin(const std::string &user, const std::string &password) const {
  const std::string stored = ini::IniFile(path_).ReadString("Users", user, "");
  // A user missing from the catalog reads as empty and gets the same message as a wrong password.
  if (stored.empty() || !VerifyPassword(password, stored))
    throw DbError("login failed for user '" + user + "': wrong user name or password");
}

std::string EngineCatalog::DatabaseFile(const std::string &database) const {
  const std::string file = ini::IniFile(path_).ReadString("Databases", database, "");
  if (file.empty()) throw DbError("the database '" + database + "' does not exist in the catalog at " + path_);
  const std::filesystem::path p(file);
  // A relative file name is joined to the config folder as given to the constructor.
  return p.is_absolute() ? file : (std::filesystem::path(folder_) / p).string();
}

void EngineCatalog::AddDatabase(const std::string &database, const std::string &file) const {
  ini::IniFile(path_).WriteString("Databases", database, file);
}

}  // namespace pw::db
