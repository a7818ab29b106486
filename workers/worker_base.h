// TyxExternalModule: the base of both mail workers. It keeps the call's log
// (pieces appended as they happen, line breaks a single CR, no escaping), a
// component name, the settings file's path, the file-name helper, and the
// link to an application database (OpenDatabaseLink), which it owns.
// A worker lives for one routine call on one thread and takes no locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/database.h"
#include "platform/db/engine.h"
#include "platform/db/query.h"
#include "platform/db/session.h"

namespace pw::workers {

inline constexpr char kCR = '\r';

class TyxExternalModule {
 public:
  TyxExternalModule() = default;
  virtual ~TyxExternalModule() = default;
  TyxExternalModule(const TyxExternalModule &) = delete;
  TyxExternalModule &operator=(const TyxExternalModule &) = delete;

  const std::string &LogMessage() const { return FLogMessage; }
  void SetLogMessage(std::string log) { FLogMessage = std::move(log); }

  const std::string &Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 protected:
  // Appends one piece to the log, exactly as given.
  void Log(std::string_view piece) { FLogMessage.append(piece); }
  static std::string SettingsFileName();
  // The part of a path after its last "/" (the path delimiter here).
  static std::string FileNameOf(std::string_view path);

  // Connects to the application database of a system, from its registry
  // settings. False when already linked (nothing done) or when connecting
  // failed (logged); errors before the connect step pass on.
  virtual bool OpenDatabaseLink(const std::string &aApplicationTitle);
  // Whether the last OpenDatabaseLink failed only because another run, here
  // or on another host, holds the session: a reason to try again later.
  bool LinkTaken() const { return linkTaken_; }

  // The link, created by OpenDatabaseLink in this order and destroyed in the
  // reverse one: queries, session, database, engine.
  std::unique_ptr<db::TEDBEngine> FEngine;
  std::unique_ptr<db::TEDBDatabase> DB;
  std::unique_ptr<db::TEDBSession> Sess;
  std::unique_ptr<db::TEDBQuery> LocalQ;
  std::unique_ptr<db::TEDBQuery> ExecQ;

 private:
  std::string FLogMessage;
  std::string name_;
  bool linkTaken_ = false;
};

}  // namespace pw::workers
