/*
 * Opens a system's application database from its registry settings. When RemoteIP is empty after
 * trimming control characters, it is a local SQLite file found through the engine catalog at
 * DatabasePath; otherwise it is a PostgreSQL database at RemoteIP:Port. Both paths log in as
 * db::kAdministrator with the stored password, and with `create` a missing database is made first.
 * The result pairs the connection with a description for messages.
 */
#include "cli/system_database.h"

#include <filesystem>
#include <stdexcept>

#include "platform/codepage/utf.h"
#include "platform/db/engine_catalog.h"
#include "platform/db/pg_connection.h"
#include "platform/db/sqlite_connection.h"
#include "workers/sys_reg_settings.h"

namespace pw::cli {

namespace {

SystemDatabase OpenLocal(const workers::TyxSysRegSettings &s, bool create) {
  // The catalog's signature and the administrator login are checked before any lookup; a failure
  // throws out of OpenLocal.
  const db::EngineCatalog catalog(s.LocalPath);
  catalog.CheckSignature(s.Signature);
  catalog.CheckLogin(db::kAdministrator, s.DatabasePassword);
  std::string file;
  try {
    file = catalog.DatabaseFile(s.DatabaseName);
  } catch (const db::DbError &) {
    // DatabaseFile throws DbError for an unlisted name, which is rethrown unless `create` is set.
    // With it, DatabaseName "mail" under /srv/db becomes /srv/db/mail.db, registered in the
    // catalog by its relative name.
    if (!create) throw;
    file = (std::filesystem::path(s.LocalPath) / (s.DatabaseName + ".db")).string();
    catalog.AddDatabase(s.DatabaseName, s.DatabaseName + ".db");
  }
  return {std::make_unique<db::SqliteConnection>(file, create), file};
}

SystemDatabase OpenRemote(const workers::TyxSysRegSettings &s, bool create) {
  db::PgTarget target;
  target.host = s.RemoteIP;
  target.port = s.Port;
  target.user = db::kAdministrator;
  target.password = s.DatabasePassword;
  target.database = s.DatabaseName;
  if (create) {
    // Connects to the maintenance database "postgres" because the target may not exist yet. The
    // name is bound as $1 in the lookup and quoted with QuoteIdentifier in CREATE DATABASE, which
    // runs only when no row comes back.
    db::PgTarget maintenance = target;
    maintenance.database = "postgres";
    db::PgConnection server(maintenance);
    if (server.Query("SELECT 1 FROM pg_database WHERE datname = $1", {s.DatabaseName}).values.empty())
      server.Execute("CREATE DATABASE " + server.QuoteIdentifier(s.DatabaseName));
  }
  return {std::make_unique<db::PgConnection>(target),
          "database " + s.DatabaseName + " on " + s.RemoteIP + ":" + std::to_string(s.Port)};
}

}  // namespace

SystemDatabase OpenSystemDatabase(const std::string &system, bool create) {
  const workers::TyxSysRegSettings settings(system);
  // DatabasePath is required even for a remote server, because it is checked before the choice is
  // made.
  if (settings.LocalPath.empty())
    throw std::runtime_error("system '" + system + "' has no DatabasePath in the registry (set it with: postwright registry set " +
                             system + " DatabasePath DIR)");
  if (settings.DatabaseName.empty())
    throw std::runtime_error("system '" + system + "' has no DatabaseName in the registry");
  return text::TrimControl(settings.RemoteIP).empty() ? OpenLocal(settings, create) : OpenRemote(settings, create);
}

}  // namespace pw::cli
