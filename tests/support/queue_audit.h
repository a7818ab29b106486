// Checks a queue against what the SMTP server received: which rows are
// marked sent, which have their EditHistory row, and how often each e-mail
// arrived. E-mails are told apart by their subject, "Q" and a number, which
// QueueNumbered gives them.
#pragma once

#include <string>
#include <vector>

#include "platform/db/db_connection.h"
#include "tests/support/smtp_test_server.h"

namespace pw::test {

// Queues `count` e-mails with the subjects Q1 ... Q<count>.
void QueueNumbered(db::DbConnection &db, int count);

struct QueueAudit {
  int rows = 0;
  int marked = 0;               // Sent, Complete, DateSent and the "Email Sent" status
  int markedWithoutHistory = 0;  // marked, but no EditHistory row: the two must go together
  int historyWithoutMark = 0;
  int markedUndelivered = 0;    // marked although the server never accepted it: must never happen
  int deliveredUnmarked = 0;    // accepted, not (yet) marked: the e-mail in flight at a crash
  int undelivered = 0;          // never accepted
  int extraDeliveries = 0;      // deliveries beyond one per e-mail
  std::vector<std::string> deliveredUnmarkedIds;  // their IDs, for checking that a run named them
};

QueueAudit AuditQueue(db::DbConnection &db, const std::vector<ReceivedMail> &mails);

}  // namespace pw::test
