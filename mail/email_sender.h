// TyxEmailSender: sends the e-mails queued in a system's application
// database (table Communications, status "Email Ready To Send") over one SMTP
// connection, and marks each one the server accepted as sent, recording it
// in EditHistory. An e-mail that did not go keeps its status for the next run.
//
// With AuthenticationType 1 or 2 (any but 0) the connection is upgraded with
// STARTTLS, verified, before AUTH LOGIN; a credential never crosses in clear.
// Port 465 speaks TLS from the first byte, whatever the type.
// What the run did is in the log; only a failed marking statement raises.
//
// An accepted e-mail's mark (its UPDATE and its EditHistory INSERT) commits
// in one transaction. An e-mail that did not go gets a failure record (time,
// the server's reply code and text, or the local reason) in EmailFailures,
// when the database has that table, and stays queued for the next run.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/attachment_policy.h"
#include "mail/email_message.h"
#include "mail/email_settings.h"
#include "mail/ordered_worker.h"
#include "mail/send_outcome.h"
#include "platform/smtp/smtp_client.h"
#include "workers/worker_base.h"

namespace pw::mail {

enum TIdSMTPAuthenticationType : uint8_t { satNone = 0, satDefault = 1, satSASL = 2 };

class TyxEmailSender : public workers::TyxExternalModule {
 public:
  TyxEmailSender();
  ~TyxEmailSender() override;

  // Takes the account from a reading of the settings file.
  void LoadEmailSettings(const EmailSettings &settings);
  // The run; `settings` is the routine call's one reading of the settings
  // file, taken up at step 2.
  void SendSystemEmails(const std::string &aSystemName, const EmailSettings &settings);

  // What the last run did: e-mails sent and marked, e-mails that failed, and
  // rows still queued afterwards (-1 when the run ended before it could count).
  struct Summary {
    int32_t sent = 0;
    int32_t failed = 0;
    int32_t stillQueued = -1;
  };
  const Summary &RunSummary() const { return summary_; }
  // How the last run ended: Ok when every e-mail went (or none was queued).
  const Outcome &LastOutcome() const { return outcome_; }

  // Told after each e-mail how far the run is (percent of the rows); a run
  // told "false" stops after that e-mail: every mark kept, QUIT sent, and the
  // log says how many went. Unset, the run never stops early.
  std::function<bool(int32_t percentDone)> OnProgress;

  std::string DBAdminEmailAddress;
  std::string Host;
  int32_t Port = 587;
  std::string Password;
  uint8_t AuthenticationType = satSASL;

 protected:
  bool OpenDatabaseLink(const std::string &aApplicationTitle) override;

 private:
  void CreateMailComponents();
  bool LookUpStatus(const char *statement, const char *statusName, int32_t &statusId);
  bool ConnectToServer();
  bool SendQueuedEmail(const std::string &toList, const std::string &from, const std::string &subject,
                       std::string body, const std::string &ccList, const std::string &attachments);
  void SendQueue();
  void SendQueueMarkingBeside();
  // One queued row's fields; not present when it left the queue since the snapshot.
  struct QueuedRow {
    bool present = false;
    std::string to, from, subject, body, cc, attachments;
  };
  QueuedRow ReadRow(int32_t id);
  std::future<QueuedRow> FetchRow(OrderedWorker &worker, int32_t id, std::function<void()> then);
  void MarkOrSayItIsLost(int32_t id);
  // The database failed mid-run: `id` names the e-mail whose mark was lost
  // (0 when only the queue could not be read further).
  struct MarkLost : std::runtime_error {
    MarkLost(int32_t anId, const std::string &message) : std::runtime_error(message), id(anId) {}
    int32_t id;
  };
  void MarkSent(int32_t id);
  void RollBackQuietly();
  // Why the e-mail in hand did not go: the server's reply code (none for a
  // local reason) and the reply text or the reason.
  struct Failure {
    std::optional<int> replyCode;
    std::string reason;
    bool temporary = false;  // a 4xx or a broken connection: the next run may succeed
  };
  void NoteFailure(const Failure &failure);
  void RecordFailure(int32_t id, const Failure &failure);
  void CountStillQueued();

  std::unique_ptr<TyxEmailMessage> IdMess;
  std::unique_ptr<smtp::SmtpClient> IdSMTP;
  int32_t SendEmailStatus = 0;
  int32_t SentEmailStatus = 0;
  Summary summary_;
  Outcome outcome_;
  AttachmentPolicy attachmentPolicy_;
  // The e-mails delivered but not marked when a mark failed: the one whose
  // mark failed, and the one accepted meanwhile.
  std::vector<int32_t> lostMarks_;
  std::optional<int32_t> alsoUnmarked_;
  std::vector<std::string> notes_;  // why files of the e-mail in hand were left out
  Failure failure_;
  bool recordFailures_ = false;
  smtp::Timeouts timeouts_;
};

}  // namespace pw::mail
