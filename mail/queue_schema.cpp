#include "mail/queue_schema.h"

namespace pw::mail {

using db::DbConnection;
using db::DbError;
using db::Rows;

namespace {

const char *const kSqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS Status (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS Communications (ID INTEGER PRIMARY KEY AUTOINCREMENT, WhoToList TEXT, "
    "WhoFrom TEXT, Title TEXT, PlainContent TEXT, EmailCCList TEXT, FileAttachments TEXT, StatusID INTEGER, "
    "Sent BOOLEAN NOT NULL DEFAULT FALSE, DateSent TIMESTAMP, Complete BOOLEAN NOT NULL DEFAULT FALSE)",
    "CREATE INDEX IF NOT EXISTS CommunicationsByStatus ON Communications (StatusID)",
    "CREATE TABLE IF NOT EXISTS EditHistory (ID INTEGER PRIMARY KEY AUTOINCREMENT, LinkTable TEXT, "
    "ChangeType TEXT, StatusID INTEGER, LinkID INTEGER, ChangedAt TIMESTAMP DEFAULT CURRENT_TIMESTAMP)",
};

const char *const kPostgresSchema[] = {
    "CREATE TABLE IF NOT EXISTS Status (ID integer PRIMARY KEY, Name text NOT NULL)",
    "CREATE TABLE IF NOT EXISTS Communications (ID serial PRIMARY KEY, WhoToList text, WhoFrom text, "
    "Title text, PlainContent text, EmailCCList text, FileAttachments text, StatusID integer, "
    "Sent boolean NOT NULL DEFAULT false, DateSent timestamp, Complete boolean NOT NULL DEFAULT false)",
    "CREATE INDEX IF NOT EXISTS CommunicationsByStatus ON Communications (StatusID)",
    "CREATE TABLE IF NOT EXISTS EditHistory (ID serial PRIMARY KEY, LinkTable text, ChangeType text, "
    "StatusID integer, LinkID integer, ChangedAt timestamp DEFAULT current_timestamp)",
    "CREATE OR REPLACE FUNCTION StatusID(status_name text) RETURNS integer LANGUAGE sql STABLE AS "
    "$$ SELECT ID FROM Status WHERE Name = status_name ORDER BY ID LIMIT 1 $$",
};

void AddStatus(DbConnection &connection, const std::string &id, const std::string &name) {
  if (!connection.Query("SELECT ID FROM Status WHERE Name = $1", {name}).values.empty()) return;
  connection.Execute("INSERT INTO Status (ID, Name) VALUES ($1, $2)", {id, name});
}

}  // namespace

void CreateApplicationObjects(DbConnection &connection) {
  if (connection.GetDialect() == db::Dialect::Sqlite) {
    for (const char *statement : kSqliteSchema) connection.Execute(statement);
  } else {
    for (const char *statement : kPostgresSchema) connection.Execute(statement);
  }
  AddStatus(connection, "1", kStatusReady);
  AddStatus(connection, "2", kStatusSent);
}

std::string QueueEmail(DbConnection &connection, const QueuedEmail &e) {
  const Rows ready = connection.Query("SELECT ID FROM Status WHERE Name = $1", {std::string(kStatusReady)});
  if (ready.values.empty() || !ready.values[0][0])
    throw DbError("the application database has no status '" + std::string(kStatusReady) + "'");
  const Rows id = connection.Query(
      "INSERT INTO Communications (WhoToList, WhoFrom, Title, PlainContent, EmailCCList, FileAttachments, "
      "StatusID, Sent, Complete) VALUES ($1, $2, $3, $4, $5, $6, $7, false, false) RETURNING ID",
      {e.to, e.from, e.subject, e.body, e.cc, e.attachments, ready.values[0][0]});
  return id.values.empty() ? "" : id.values[0][0].value_or("");
}

Rows ListQueue(DbConnection &connection) {
  return connection.Query(
      "SELECT c.ID, s.Name, c.WhoToList, c.Title, c.Sent, c.DateSent FROM Communications c "
      "LEFT JOIN Status s ON s.ID = c.StatusID ORDER BY c.ID");
}

}  // namespace pw::mail
