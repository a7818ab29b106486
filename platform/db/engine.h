// TEDBEngine: a component standing for the one database engine of the
// process. Every engine component reads and writes the same settings. They
// can be set freely until the first session tries to connect (which starts
// the engine); from then on setting a different value raises "Cannot perform
// this operation when the engine has been started" (an equal value is no
// change). The engine stays started while the library is loaded.
#pragma once

#include <cstdint>
#include <string>

namespace pw::db {

enum class TEDBCharacterSet { csAnsi, csUnicode };

class TEDBEngine {
 public:
  void SetSignature(const std::string &value);
  void SetConfigPath(const std::string &value);
  void SetServerSessionTimeout(int32_t value);
  void SetServerDeadSessionExpiration(int32_t value);
  void SetCharacterSet(TEDBCharacterSet value);
  void SetServerAddress(const std::string &value);

  std::string Signature() const;
  std::string ConfigPath() const;
  std::string ServerAddress() const;

  std::string Name;  // component name

  static bool Started();
  // Called by a session's first connect attempt.
  static void Start();
};

}  // namespace pw::db
