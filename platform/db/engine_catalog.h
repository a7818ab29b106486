// The local engine's catalog, a file in its configuration folder: the engine
// signature, the users (Administrator, with a salted PBKDF2-HMAC-SHA256 hash
// of the password) and the databases (name -> SQLite file). Connecting checks
// the signature and the login; opening a database that the catalog does not
// list fails. Every refusal raises DbError with a message naming the catalog.
#pragma once

#include <string>

namespace pw::db {

inline constexpr const char *kCatalogFileName = "postwright-engine.ini";
inline constexpr const char *kAdministrator = "Administrator";

class EngineCatalog {
 public:
  explicit EngineCatalog(const std::string &configPath);

  const std::string &Path() const { return path_; }
  bool Exists() const;
  // A new catalog with the Administrator's password; raises when one exists.
  void Create(const std::string &signature, const std::string &administratorPassword) const;
  void CheckSignature(const std::string &signature) const;
  void CheckLogin(const std::string &user, const std::string &password) const;
  // The file of a listed database (relative paths are taken from the folder).
  std::string DatabaseFile(const std::string &database) const;
  void AddDatabase(const std::string &database, const std::string &file) const;

 private:
  std::string folder_;
  std::string path_;
};

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
std::string HashPassword(const std::string &password);
bool VerifyPassword(const std::string &password, const std::string &stored);

}  // namespace pw::db
