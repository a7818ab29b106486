// The one owner of the queue's schema: the application database objects the
// queue sender relies on (tables Status, Communications and EditHistory and,
// on PostgreSQL, the function StatusID), the status names, and the admin
// operations on them, so a new user never has to write SQL by hand. Values
// are always bound as parameters. Raises db::DbError with the database's message.
#pragma once

#include <string>

#include "platform/db/db_connection.h"

namespace pw::mail {

inline constexpr const char *kStatusReady = "Email Ready To Send";
inline constexpr const char *kStatusSent = "Email Sent";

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

// ID, status name, recipients, subject, sent, date sent — oldest first.
db::Rows ListQueue(db::DbConnection &connection);

}  // namespace pw::mail
