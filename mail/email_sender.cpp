#include "mail/email_sender.h"

#include <ctime>
#include <future>
#include <memory>

#include "mail/attachment_policy.h"
#include "mail/attachments.h"
#include "mail/email_settings.h"
#include "mail/ordered_worker.h"
#include "mail/queue_schema.h"
#include "platform/codepage/utf.h"
#include "platform/smtp/smtp_error.h"

namespace pw::mail {

using workers::kCR;

namespace {

// The time and date as the process's regional settings (LC_TIME) write them.
std::string LocalTimeAndDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char time[64], date[64];
  std::strftime(time, sizeof time, "%X", &local);
  std::strftime(date, sizeof date, "%x", &local);
  return std::string(time) + ", " + date;
}

}  // namespace

TyxEmailSender::TyxEmailSender() { CreateMailComponents(); }

TyxEmailSender::~TyxEmailSender() {
  if (IdSMTP && IdSMTP->Connected()) IdSMTP->Quit();
  IdMess.reset();
}

void TyxEmailSender::CreateMailComponents() { IdSMTP = std::make_unique<smtp::SmtpClient>(); }

void TyxEmailSender::LoadEmailSettings(const EmailSettings &settings) {
  DBAdminEmailAddress = settings.dbAdminEmailAddress;
  Host = settings.host;
  Password = settings.password;
  Port = settings.port;
  AuthenticationType = static_cast<uint8_t>(settings.authenticationType & 0xFF);
  timeouts_ = settings.timeouts;
  attachmentPolicy_ = AttachmentPolicy::From(settings);
}

bool TyxEmailSender::LookUpStatus(const char *statement, const char *statusName, int32_t &statusId) {
  LocalQ->SQL = statement;
  try {
    LocalQ->Open();
  } catch (const std::exception &e) {
    Log(std::string("Failed to open link to database, with the following error: \"") + e.what() + "\" ");
    return false;
  }
  if (LocalQ->Active() && LocalQ->RecordCount() > 0) {
    LocalQ->First();
    statusId = LocalQ->Fields(0).AsInteger();
  }
  LocalQ->Close();
  LocalQ->UnPrepare();
  if (statusId < 1) {
    Log(std::string("Unable to locate \"") + statusName + "\" StatusID in the system \"Status\" table, please ");
    Log("add this before continuing");
    return false;
  }
  return true;
}

bool TyxEmailSender::OpenDatabaseLink(const std::string &aApplicationTitle) {
  if (!TyxExternalModule::OpenDatabaseLink(aApplicationTitle)) return false;
  return LookUpStatus(queue_sql::kReadyStatus, kStatusReady, SendEmailStatus) &&
         LookUpStatus(queue_sql::kSentStatus, kStatusSent, SentEmailStatus);
}

void TyxEmailSender::SendSystemEmails(const std::string &aSystemName, const EmailSettings &settings) {
  outcome_ = {};
  if (!OpenDatabaseLink(aSystemName)) {
    outcome_ = LinkTaken() ? Outcome{OutcomeKind::Temporary, "another run is sending the queue of " + aSystemName}
                           : Outcome{OutcomeKind::Configuration,
                                     "cannot use the application database of system " + aSystemName + " (see Result)"};
    return;
  }
  LoadEmailSettings(settings);
  LocalQ->SQL = queue_sql::kQueue;
  try {
    LocalQ->Open();
  } catch (const std::exception &e) {
    Log(std::string("Failed to retrieve list of emails to send, with the following error: \"") + e.what() + "\" ");
    outcome_ = {OutcomeKind::Failed, std::string("cannot read the queue: ") + e.what()};
    return;
  }
  SetLogMessage(std::to_string(LocalQ->RecordCount()) + " record(s) to send." + kCR);
  if (LocalQ->RecordCount() < 1) {
    SetLogMessage(std::string("There are no messages to send at this time.") + kCR);
    return;
  }
  if (!ConnectToServer()) return;
  recordFailures_ = HasFailureRecords(DB->Connection());
  // A mark lost to a power failure only sends its e-mail again; a mark is
  // never written before the server accepted the e-mail, so none can claim
  // one that did not go. A durable commit per e-mail cost more than the
  // e-mail's whole SMTP exchange.
  DB->RelaxCommitDurability();
  // The summary is written however the loop ends; an error then goes on up.
  const auto finish = [this] {
    Log("Completed sending ... " + std::to_string(LocalQ->RecordCount()) + " emails");
    LocalQ->Close();
    LocalQ->UnPrepare();
  };
  try {
    SendQueue();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  IdSMTP->Quit();
  // Written now, not when the mark failed: a database that was locked then
  // may take them now; if not, the log still says it.
  for (const int32_t id : lostMarks_) {
    try {
      RecordFailure(id, {std::nullopt, outcome_.detail});
    } catch (const std::exception &) {
    }
  }
  CountStillQueued();
}

// The database work of the run goes to a worker thread, so one e-mail is
// marked while the next is composed and on the wire. During the loop only
// the worker touches the database: it reads each row in its turn, and this
// thread keeps only the snapshot's IDs.
void TyxEmailSender::SendQueue() {
  try {
    SendQueueMarkingBeside();
  } catch (const MarkLost &lost) {
    // Stop, but keep the Result: the operator must learn which e-mail went
    // out unmarked, since it will go again.
    std::string message = lost.what();
    if (alsoUnmarked_)
      message += "; EML" + std::to_string(*alsoUnmarked_) + ", accepted meanwhile, is not marked either and will go again too";
    Log(message + ". " + kCR);
    outcome_ = {OutcomeKind::Failed, message};
    lostMarks_.clear();
    if (lost.id > 0) lostMarks_.push_back(lost.id);
    if (alsoUnmarked_) lostMarks_.push_back(*alsoUnmarked_);
  }
}

void TyxEmailSender::SendQueueMarkingBeside() {
  std::vector<int32_t> ids;
  LocalQ->First();
  for (int32_t i = 0; i < LocalQ->RecordCount(); ++i, LocalQ->Next()) ids.push_back(LocalQ->FieldByName("ID").AsInteger());
  const auto count = static_cast<int32_t>(ids.size());
  if (count == 0) return;
  OrderedWorker marker;
  std::future<QueuedRow> next = FetchRow(marker, ids[0], nullptr);
  for (int32_t i = 0; i < count; ++i) {
    marker.ThrowIfFailed();  // a mark that failed ends the run before the next e-mail goes
    const int32_t id = ids[static_cast<std::size_t>(i)];
    QueuedRow row;
    try {
      row = next.get();
    } catch (const std::exception &e) {
      // The database failed under us: stop, and say so with any mark it took along.
      const std::string unreadable = std::string("the queue could not be read further (") + e.what() + ")";
      try {
        marker.Finish();
      } catch (const MarkLost &lost) {
        throw MarkLost(lost.id, std::string(lost.what()) + "; " + unreadable);
      }
      throw MarkLost(0, unreadable);
    }
    bool sent = false;
    failure_ = {};
    if (row.present) {
      try {
        sent = SendQueuedEmail(row.to, row.from, row.subject, std::move(row.body), row.cc, row.attachments);
      } catch (const std::exception &e) {
        Log("EML" + std::to_string(id) + ",  failed to send: " + e.what());
        failure_ = {std::nullopt, e.what()};
      }
    }
    // What this e-mail leaves to write: its mark, or why it did not go.
    std::function<void()> record;
    if (sent) record = [this, id] { MarkOrSayItIsLost(id); };
    else if (row.present) record = [this, id, failure = failure_] { RecordFailure(id, failure); };
    try {
      // One job: the next row is read first and handed over, then this one
      // is marked while the next e-mail is on the wire.
      if (i + 1 < count) next = FetchRow(marker, ids[static_cast<std::size_t>(i) + 1], std::move(record));
      else if (record) marker.Submit(std::move(record));
    } catch (const MarkLost &) {
      if (sent) alsoUnmarked_ = id;  // accepted while the mark before it was failing
      throw;
    }
    if (!row.present) continue;  // sent or marked elsewhere since the snapshot: nothing to say
    if (sent) {
      // Sent, but without a file the policy kept back: the operator hears why.
      for (const auto &note : notes_) marker.Submit([this, id, note] { RecordFailure(id, {std::nullopt, note}); });
      ++summary_.sent;
    } else {
      NoteFailure(failure_);
      ++summary_.failed;
    }
    if (OnProgress && !OnProgress(static_cast<int32_t>((static_cast<int64_t>(i) + 1) * 100 / count)) && i + 1 < count) {
      marker.Finish();
      Log("Stopped at the host's request after " + std::to_string(i + 1) + " of " + std::to_string(count) +
          " emails (" + std::to_string(summary_.sent) + " sent). " + kCR);
      outcome_ = {OutcomeKind::Temporary, "stopped at the host's request after " + std::to_string(i + 1) + " of " +
                                              std::to_string(count) + " e-mails; the rest stay queued"};
      return;
    }
  }
  marker.Finish();
}

bool TyxEmailSender::ConnectToServer() {
  Log(std::string("Attempting SMTP connection. ") + kCR);
  if (IdSMTP->Connected()) return true;
  bool loggingIn = false;
  try {
    const uint16_t port = DialledPort(Port);
    // No server on 465 speaks anything but TLS from the first byte.
    IdSMTP->Connect(Host, port, port == kImplicitTlsPort ? smtp::TlsMode::Implicit : smtp::TlsMode::None, timeouts_);
    if (AuthenticationType != satNone) {
      // Never a credential in clear: upgrade (verified) first, or give up.
      if (!IdSMTP->IsTls()) IdSMTP->StartTls();
      loggingIn = true;
      IdSMTP->AuthLogin(DBAdminEmailAddress, Password);
    }
    Log("Connected to SMTP Server at " + LocalTimeAndDate() + ". ");
    return true;
  } catch (const std::exception &e) {
    Log(std::string("Unable to Connect. Error: ") + e.what());
    const auto *smtpError = dynamic_cast<const smtp::SmtpError *>(&e);
    outcome_ = {smtpError ? ClassifyConnectFailure(*smtpError, loggingIn) : OutcomeKind::Failed, e.what()};
    if (Host.empty()) outcome_ = {OutcomeKind::Configuration, "no SMTP host is stored in " + SettingsFileName()};
    return false;
  }
}

bool TyxEmailSender::SendQueuedEmail(const std::string &toList, const std::string &from, const std::string &subject,
                                     std::string body, const std::string &ccList,
                                     const std::string &attachments) {
  if (!IdSMTP->Connected()) {
    failure_ = {std::nullopt, "not sent: the connection to the mail server was lost earlier in this run", true};
    return false;
  }
  notes_.clear();
  // Rows a server cannot take fail here, each with its reason, and the run goes on.
  if (text::TrimControl(from).empty()) {
    failure_ = {std::nullopt, "the e-mail has no sender: WhoFrom is empty"};
    return false;
  }
  if (from.find_first_of("\r\n") != std::string::npos) {
    failure_ = {std::nullopt, "the sender holds a line break: WhoFrom must be one address"};
    return false;
  }
  IdMess = std::make_unique<TyxEmailMessage>();
  if (text::TrimControl(toList).empty()) {
    IdMess->SetSimpleToAddress(from);
    IdMess->Message.subject = "Attempt to send email with no \"To\" address " + subject;
    Log("<b>ERROR: Attempt to send email with no \"To\" address " + subject + "</b>");
  } else {
    IdMess->SetSimpleToAddress(toList);
    IdMess->Message.subject = subject;
  }
  IdMess->SetSimpleFromAddress(from);
  IdMess->Message.bodyLines.push_back(std::move(body));  // the row's copy becomes the message's, not a second one
  IdMess->Message.cc = mime::ParseAddressList(ccList);
  if (const std::string problem = IdMess->EnvelopeProblem(); !problem.empty()) {
    failure_ = {std::nullopt, problem};
    return false;
  }
  try {
    if (!attachments.empty()) notes_ = AddAttachmentItems(*IdMess, attachments, attachmentPolicy_, [](const std::string &) {});
    // Prepared before MAIL FROM: a file that cannot be read fails this
    // e-mail alone, and the connection carries the next one.
    const mime::PreparedMessage prepared(IdMess->Message);
    IdSMTP->Send(IdMess->Message.from.address, IdMess->EnvelopeRecipients(),
                 [&prepared](const smtp::ChunkSink &sink) { prepared.WriteForSmtp(sink); });
    return true;
  } catch (const smtp::SmtpError &e) {
    const auto *reply = dynamic_cast<const smtp::SmtpReplyError *>(&e);
    failure_ = {reply ? std::optional<int>(reply->Code()) : std::nullopt, e.what(),
                ClassifySendFailure(e) == OutcomeKind::Temporary};
    return false;
  } catch (const std::exception &e) {
    failure_ = {std::nullopt, e.what()};
    return false;
  } catch (...) {
    failure_ = {std::nullopt, "unknown error"};
    return false;
  }
}

}  // namespace pw::mail
