/*
 * Checks a sent-mail queue against the messages a test server received. AuditQueue counts
 * deliveries per decoded subject, then walks every Communications row, matched to those counts by
 * its Title. A row counts as marked only when Sent, Complete, DateSent and the "Email Sent" status
 * all hold; a subquery gives its count of EditHistory rows.
 */
#include "tests/support/queue_audit.h"

#include <map>

#include "mail/queue_schema.h"
#include "tests/support/mail_parser.h"

namespace pw::test {

void QueueNumbered(db::DbConnection &db, int count) {
  for (int i = 1; i <= count; ++i)
    mail::QueueEmail(db, {"to@example.com", "app@example.com", "Q" + std::to_string(i), "body " + std::to_string(i), "", ""});
}

QueueAudit AuditQueue(db::DbConnection &db, const std::vector<ReceivedMail> &mails) {
  std::map<std::string, int> deliveries;  // by subject
  // For example, if Q3 arrived twice, deliveries["Q3"] is 2, and that row later adds 1 to
  // extraDeliveries.
  for (const auto &mail : mails) ++deliveries[ParseMail(mail.data).subject];
  const auto rows = db.Query(
      "SELECT c.ID, c.Title, CASE WHEN c.Sent AND c.Complete AND c.DateSent IS NOT NULL AND c.StatusID = StatusID('Email Sent') "
      "THEN 1 ELSE 0 END, (SELECT COUNT(*) FROM EditHistory h WHERE h.LinkID = c.ID AND h.ChangeType = 'EmailSent') "
      "FROM Communications c");
  QueueAudit audit;
  for (const auto &row : rows.values) {
    ++audit.rows;
    const bool marked = row[2] == std::string("1");
    const bool history = row[3] != std::string("0");
    // operator[] yields 0 for a title never delivered, and a null Title is looked up as "".
    const int delivered = deliveries[row[1].value_or("")];
    if (!marked && delivered > 0) audit.deliveredUnmarkedIds.push_back(row[0].value_or(""));
    audit.marked += marked;
    audit.markedWithoutHistory += marked && !history;
    audit.historyWithoutMark += history && !marked;
    audit.markedUndelivered += marked && delivered == 0;
    audit.deliveredUnmarked += !marked && delivered > 0;
    audit.undelivered += delivered == 0;
    audit.extraDeliveries += delivered > 1 ? delivered - 1 : 0;
  }
  return audit;
}

}  // namespace pw::test
