/*
 * Holds one set of engine settings for the whole process behind one mutex. Setters go through
 * Change and getters through Read, both under the lock. Start marks the engine started, and
 * nothing here clears that mark.
 */
#include "platform/db/engine.h"

#include <mutex>
#include <stdexcept>

namespace pw::db {

namespace {

struct EngineSettings {
  std::string signature = "edb_signature";
  std::string configPath;
  int32_t serverSessionTimeout = 180;
  int32_t serverDeadSessionExpiration = 300;
  TEDBCharacterSet characterSet = TEDBCharacterSet::csUnicode;
  std::string serverAddress;
  bool started = false;
};

// The engine is shared by every module instance and thread of the process.
std::mutex engineMutex;
EngineSettings engine;

template <typename T>
void Change(T EngineSettings::*field, const T &value) {
  std::lock_guard lock(engineMutex);
  // An equal value returns before the started check, so setting the value already there never
  // raises; a different value after Start raises and leaves the setting as it was.
  if (engine.*field == value) return;
  if (engine.started) throw std::runtime_error("Cannot perform this operation when the engine has been started");
  engine.*field = value;
}

template <typename T>
T Read(T EngineSettings::*field) {
  std::lock_guard lock(engineMutex);
  // Returns a copy made under the lock, so a string is never seen half assigned.
  return engine.*field;
}

}  // namespace

void TEDBEngine::SetSignature(const std::string &value) { Change(&EngineSettings::signature, value); }
void TEDBEngine::SetConfigPath(const std::string &value) { Change(&EngineSettings::configPath, value); }
void TEDBEngine::SetServerSessionTimeout(int32_t value) { Change(&EngineSettings::serverSessionTimeout, value); }
void TEDBEngine::SetServerDeadSessionExpiration(int32_t value) {
  Change(&EngineSettings::serverDeadSessionExpiration, value);
}
void TEDBEngine::SetCharacterSet(TEDBCharacterSet value) { Change(&EngineSettings::characterSet, value); }
void TEDBEngine::SetServerAddress(const std::string &value) { Change(&EngineSettings::serverAddress, value); }

std::string TEDBEngine::Signature() const { return Read(&EngineSettings::signature); }
std::string TEDBEngine::ConfigPath() const { return Read(&EngineSettings::configPath); }
std::string TEDBEngine::ServerAddress() const { return Read(&EngineSettings::serverAddress); }

bool TEDBEngine::Started() { return Read(&EngineSettings::started); }

void TEDBEngine::Start() {
  std::lock_guard lock(engineMutex);
  engine.started = true;
}

}  // namespace pw::db
