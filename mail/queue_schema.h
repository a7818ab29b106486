// The one owner of the queue's schema: the application database objects the
// queue sender relies on (tables Status, Communications and EditHistory and,
// on PostgreSQL, the function StatusID), the status names, and the admin
// operations on them, so a new user never has to write SQL by hand. Values
// are always bound as parameters. Raises db::DbError with the database's message.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/db_connection.h"

namespace pw::mail {

inline constexpr const char *kStatusReady = "Email Ready To Send";
inline constexpr const char *kStatusSent = "Email Sent";

// The statements of a queue run, with their texts exactly as the run sends
// them (each line ends in a CR alone; the marking statements take the status
// ID and the row's ID for their two %d).
namespace queue_sql {
inline constexpr const char *kReadyStatus = " SELECT ID FROM Status WHERE Name = 'Email Ready To Send' ";
inline constexpr const char *kSentStatus = " SELECT ID FROM Status WHERE Name = 'Email Sent' ";
// The run's snapshot fixes which rows it sends, by ID only; each row's
// fields are read when its turn comes, so a run holds one e-mail's body at
// a time however long the queue.
inline constexpr const char *kQueue =
    "SELECT ID\r"
    "FROM Communications\r"
    "WHERE StatusID = StatusID('Email Ready To Send')\r";
inline constexpr const char *kQueuedRow =
    "SELECT WhoToList, WhoFrom, Title, PlainContent, EmailCCList, FileAttachments FROM Communications WHERE ID = $1";
inline constexpr const char *kMarkSent =
    " UPDATE Communications SET StatusID = %d, Sent = true, DateSent = Current_Timestamp, Complete = true  WHERE ID = %d";
inline constexpr const char *kRecordSent =
    " INSERT INTO EditHistory (LinkTable, ChangeType, StatusID, LinkID)  VALUES ('Communications', 'EmailSent', %d, %d)";
inline constexpr const char *kStillQueued =
    "SELECT COUNT(*) FROM Communications WHERE StatusID = StatusID('Email Ready To Send')";
// Why an e-mail did not go: one row per failed attempt. A database made
// before this table existed has none, and a run then records nothing.
inline constexpr const char *kFailuresExist = "SELECT COUNT(*) FROM EmailFailures WHERE 1 = 0";
inline constexpr const char *kRecordFailure =
    "INSERT INTO EmailFailures (CommunicationID, ReplyCode, Reason) VALUES ($1, $2, $3)";
}  // namespace queue_sql

// Creates what is missing; existing objects and rows are kept.
void CreateApplicationObjects(db::DbConnection &connection);

struct QueuedEmail {
  std::string to;
  std::string from;
  std::string subject;
  std::string body;
  std::string cc;
  std::string attachments;
};

// Queues one e-mail in the status "Email Ready To Send"; returns its ID.
std::string QueueEmail(db::DbConnection &connection, const QueuedEmail &email);

// ID, status, recipients, subject, sent, date sent, attempts (failure
// records) and the last failure's reason, oldest first. Attempts and reason
// are empty on a database without the failures table. Sent is 1 or 0 and
// the date is "YYYY-MM-DD HH:MM:SS" on both engines. `status` keeps only
// the rows of that status (by name); `limit`, when above 0, the first ones.
struct QueueFilter {
  std::string status;
  int64_t limit = 0;
};
db::Rows ListQueue(db::DbConnection &connection, const QueueFilter &filter = {});

// Whether the database has the failures table (one made before it has not).
bool HasFailureRecords(db::DbConnection &connection);

// One e-mail, whole, and its failure records (time, reply code, reason),
// oldest first. Raises DbError when no e-mail has that ID.
struct EmailHistory {
  db::Rows email;     // one row: every column of Communications, and its status name
  db::Rows failures;  // FailedAt, ReplyCode, Reason
  db::Rows sent;      // EditHistory rows of the e-mail: ChangeType, ChangedAt
};
EmailHistory ShowEmail(db::DbConnection &connection, const std::string &id);

}  // namespace pw::mail
