/*
 * Creates and reads the database objects behind the mail queue on SQLite or PostgreSQL: tables,
 * indexes, the two status rows, queuing an e-mail as ready, listing the queue and showing one
 * e-mail's history. Schema statements use IF NOT EXISTS and status rows are added only when their
 * name is absent, so CreateApplicationObjects can run again on an existing database. Queries
 * touching EmailFailures first probe it with HasFailureRecords, so a database without that table
 * still lists and shows e-mails, only without failure counts or reasons.
 */
#include "mail/queue_schema.h"

namespace pw::mail {

using db::DbConnection;
using db::DbError;
using db::Rows;

namespace {

// Run in the order given, so every index follows its table; IF NOT EXISTS leaves an existing table
// untouched even when its columns differ.
const char *const kSqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS Status (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS Communications (ID INTEGER PRIMARY KEY AUTOINCREMENT, WhoToList TEXT, "
    "WhoFrom TEXT, Title TEXT, PlainContent TEXT, EmailCCList TEXT, FileAttachments TEXT, StatusID INTEGER, "
    "Sent BOOLEAN NOT NULL DEFAULT FALSE, DateSent TIMESTAMP, Complete BOOLEAN NOT NULL DEFAULT FALSE)",
    "CREATE INDEX IF NOT EXISTS CommunicationsByStatus ON Communications (StatusID)",
    "CREATE TABLE IF NOT EXISTS EditHistory (ID INTEGER PRIMARY KEY AUTOINCREMENT, LinkTable TEXT, "
    "ChangeType TEXT, StatusID INTEGER, LinkID INTEGER, ChangedAt TIMESTAMP DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS EmailFailures (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "CommunicationID INTEGER NOT NULL, FailedAt TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "ReplyCode INTEGER, Reason TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS EmailFailuresByEmail ON EmailFailures (CommunicationID)",
};

// The same tables with serial keys, plus a StatusID function that returns the lowest ID bearing a
// name, or NULL when no row does.
const char *const kPostgresSchema[] = {
    "CREATE TABLE IF NOT EXISTS Status (ID integer PRIMARY KEY, Name text NOT NULL)",
    "CREATE TABLE IF NOT EXISTS Communications (ID serial PRIMARY KEY, WhoToList text, WhoFrom text, "
    "Title text, PlainContent text, EmailCCList text, FileAttachments text, StatusID integer, "
    "Sent boolean NOT NULL DEFAULT false, DateSent timestamp, Complete boolean NOT NULL DEFAULT false)",
    "CREATE INDEX IF NOT EXISTS CommunicationsByStatus ON Communications (StatusID)",
    "CREATE TABLE IF NOT EXISTS EditHistory (ID serial PRIMARY KEY, LinkTable text, ChangeType text, "
    "StatusID integer, LinkID integer, ChangedAt timestamp DEFAULT current_timestamp)",
    "CREATE TABLE IF NOT EXISTS EmailFailures (ID serial PRIMARY KEY, CommunicationID integer NOT NULL, "
    "FailedAt timestamp NOT NULL DEFAULT current_timestamp, ReplyCode integer, Reason text NOT NULL)",
    "CREATE INDEX IF NOT EXISTS EmailFailuresByEmail ON EmailFailures (CommunicationID)",
    "CREATE OR REPLACE FUNCTION StatusID(status_name text) RETURNS integer LANGUAGE sql STABLE AS "
    "$$ SELECT ID FROM Status WHERE Name = status_name ORDER BY ID LIMIT 1 $$",
};

// Checks by name, not ID: if the name exists under any ID nothing is inserted, and if the ID is
// held by another name the INSERT meets the primary key.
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
  // Ready gets ID 1 and sent ID 2 only when no such names exist yet; otherwise the existing rows
  // keep their IDs.
  AddStatus(connection, "1", kStatusReady);
  AddStatus(connection, "2", kStatusSent);
}

std::string QueueEmail(DbConnection &connection, const QueuedEmail &e) {
  // The ready ID is looked up by name on each call, since AddStatus keeps whatever ID an existing
  // row has.
  const Rows ready = connection.Query("SELECT ID FROM Status WHERE Name = $1", {std::string(kStatusReady)});
  // No row or a NULL ID both refuse to queue, so no e-mail is inserted without the ready status.
  if (ready.values.empty() || !ready.values[0][0])
    throw DbError("the application database has no status '" + std::string(kStatusReady) + "'");
  const Rows id = connection.Query(
      "INSERT INTO Communications (WhoToList, WhoFrom, Title, PlainContent, EmailCCList, FileAttachments, "
      "StatusID, Sent, Complete) VALUES ($1, $2, $3, $4, $5, $6, $7, false, false) RETURNING ID",
      {e.to, e.from, e.subject, e.body, e.cc, e.attachments, ready.values[0][0]});
  // The new ID as text, or "" when the insert returned no row or a NULL ID.
  return id.values.empty() ? "" : id.values[0][0].value_or("");
}

// Any DbError from the probe, whatever its cause, reads as the table being absent.
bool HasFailureRecords(DbConnection &connection) {
  try {
    connection.Query(queue_sql::kFailuresExist);
    return true;
  } catch (const DbError &) {
    return false;
  }
}

Rows ListQueue(DbConnection &connection, const QueueFilter &filter) {
  // With failure records each row gets its failure count and the reason of its newest failure
  // (highest ID); without them two NULLs keep the column positions the same.
  const std::string failures =
      HasFailureRecords(connection)
          ? "(SELECT COUNT(*) FROM EmailFailures f WHERE f.CommunicationID = c.ID), "
            "(SELECT f.Reason FROM EmailFailures f WHERE f.CommunicationID = c.ID ORDER BY f.ID DESC LIMIT 1)"
          : "NULL, NULL";
  // One form on both engines: SQLite keeps what CURRENT_TIMESTAMP wrote,
  // PostgreSQL a timestamp with microseconds; true is 1 or t.
  const std::string dateSent = connection.GetDialect() == db::Dialect::Postgres
                                   ? "to_char(c.DateSent, 'YYYY-MM-DD HH24:MI:SS')"
                                   : "strftime('%Y-%m-%d %H:%M:%S', c.DateSent)";
  // The LEFT JOIN keeps an e-mail whose status row is gone, with a NULL status name.
  std::string sql = "SELECT c.ID, s.Name, c.WhoToList, c.Title, CASE WHEN c.Sent THEN 1 ELSE 0 END, " + dateSent +
                    ", " + failures + " FROM Communications c LEFT JOIN Status s ON s.ID = c.StatusID";
  std::vector<db::Value> params;
  // An empty status lists every e-mail; a named one drops e-mails without a status row, whose
  // s.Name is NULL.
  if (!filter.status.empty()) {
    sql += " WHERE s.Name = $1";
    params.emplace_back(filter.status);
  }
  sql += " ORDER BY c.ID";
  // A limit of 0 or below lists every row; 50 returns the 50 lowest IDs, since the limit follows
  // the ordering.
  if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
  return connection.Query(sql, params);
}

EmailHistory ShowEmail(DbConnection &connection, const std::string &id) {
  EmailHistory history;
  history.email = connection.Query(
      "SELECT c.ID, s.Name AS Status, c.WhoToList, c.WhoFrom, c.EmailCCList, c.Title, c.FileAttachments, c.Sent, "
      "c.DateSent, c.Complete, c.PlainContent FROM Communications c LEFT JOIN Status s ON s.ID = c.StatusID "
      "WHERE c.ID = $1",
      {id});
  // An unknown ID raises before any history is read.
  if (history.email.values.empty()) throw DbError("there is no queued e-mail with the ID " + id);
  // Without EmailFailures the failures member stays as default-constructed.
  if (HasFailureRecords(connection))
    history.failures = connection.Query(
        "SELECT FailedAt, ReplyCode, Reason FROM EmailFailures WHERE CommunicationID = $1 ORDER BY ID", {id});
  // Marks are matched by LinkTable and LinkID, oldest first.
  history.sent = connection.Query(
      "SELECT ChangeType, ChangedAt FROM EditHistory WHERE LinkTable = 'Communications' AND LinkID = $1 ORDER BY ID",
      {id});
  return history;
}

}  // namespace pw::mail
