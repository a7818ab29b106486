// OpenDatabaseLink of the worker base: the link from a worker to the
// application database of one named system.
#include "platform/codepage/utf.h"
#include "workers/sys_reg_settings.h"
#include "workers/worker_base.h"

namespace pw::workers {

namespace {

std::unique_ptr<db::TEDBQuery> MakeQuery(const TyxSysRegSettings &settings, const db::TEDBSession &session) {
  auto query = std::make_unique<db::TEDBQuery>();
  query->DatabaseName = settings.DatabaseName;
  query->SessionName = session.SessionName;
  query->RequestSensitive = false;
  return query;
}

}  // namespace

bool TyxExternalModule::OpenDatabaseLink(const std::string &aApplicationTitle) {
  if (LocalQ) return false;
  const TyxSysRegSettings settings(aApplicationTitle);  // freed on every way out
  // Without a DatabasePath the engine would start with no configuration,
  // and a started engine cannot be configured again: every later call of
  // this host process would fail. So stop before anything starts.
  if (text::TrimControl(settings.LocalPath).empty()) {
    Log("Database Connection Error: the system \"" + aApplicationTitle +
        "\" has no DatabasePath in the registry; set it with: postwright registry set " + aApplicationTitle +
        " DatabasePath <folder>" + kCR);
    return false;
  }

  FEngine = std::make_unique<db::TEDBEngine>();
  FEngine->SetSignature(settings.Signature);
  DB = std::make_unique<db::TEDBDatabase>();
  Sess = std::make_unique<db::TEDBSession>();
  Sess->LocalSignature = settings.Signature;
  Sess->RemoteSignature = settings.Signature;

  FEngine->SetConfigPath(settings.LocalPath);
  FEngine->Name = "EDBEngine";
  FEngine->SetServerSessionTimeout(3000);
  FEngine->SetServerDeadSessionExpiration(60);
  FEngine->SetCharacterSet(db::TEDBCharacterSet::csAnsi);
  Sess->CharacterSet = db::TEDBCharacterSet::csAnsi;
  DB->DatabaseName = settings.DatabaseName;
  DB->Database = settings.DatabaseName;

  if (text::TrimControl(settings.RemoteIP).empty()) {
    Sess->SessionType = db::TEDBSessionType::stLocal;
  } else {
    Sess->SessionType = db::TEDBSessionType::stRemote;
    Sess->RemoteAddress = settings.RemoteIP;
    Sess->RemotePort = settings.Port;
    Sess->RemotePing = true;
    Sess->RemotePingInterval = 20;
    Sess->RemoteStatementTimeout = settings.StatementTimeout;
    FEngine->SetServerAddress(settings.RemoteIP);
  }

  try {
    Sess->LocalConfigPath = settings.LocalPath;
    Sess->LoginUser = "Administrator";
    Sess->LoginPassword = settings.DatabasePassword;
    Sess->SessionName = settings.DatabaseName + "External" + Name();
    Sess->SetConnected(true);
    DB->SessionName = Sess->SessionName;
    DB->SetConnected(true);
  } catch (const std::exception &e) {
    linkTaken_ = dynamic_cast<const db::SessionNameTaken *>(&e) != nullptr;
    Log("Database Connection Error using SessionName: \"" + Sess->SessionName + "\", Address \"" +
        Sess->RemoteAddress + "\"");
    Log(std::string(1, kCR) + e.what() + kCR);
    return false;
  }

  LocalQ = MakeQuery(settings, *Sess);
  ExecQ = MakeQuery(settings, *Sess);
  return true;
}

}  // namespace pw::workers
