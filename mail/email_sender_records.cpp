// The queue sender's database writes and reads during a run: marks, failure
// records and the rows read in their turn. They run on the marking worker,
// never beside another statement of the run.
#include "mail/email_sender.h"

#include <cstdio>
#include <future>
#include <memory>

#include "mail/queue_schema.h"

namespace pw::mail {

namespace {

std::string Format(const char *pattern, int32_t a, int32_t b) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return buffer;
}

}  // namespace

// A mark that cannot be written after the server took the e-mail: the run
// must stop, and the e-mail is named.
void TyxEmailSender::MarkOrSayItIsLost(int32_t id) {
  try {
    MarkSent(id);
  } catch (const std::exception &e) {
    throw MarkLost(id, "EML" + std::to_string(id) + " was accepted by the mail server but could not be marked sent (" +
                           e.what() + "); it will go again on the next run");
  }
}

TyxEmailSender::QueuedRow TyxEmailSender::ReadRow(int32_t id) {
  const db::Rows rows = DB->Connection().Query(queue_sql::kQueuedRow, {std::to_string(id)});
  QueuedRow row;
  if (rows.values.empty()) return row;  // gone since the snapshot
  const auto &v = rows.values[0];
  row.present = true;
  row.to = v[0].value_or("");
  row.from = v[1].value_or("");
  row.subject = v[2].value_or("");
  row.body = v[3].value_or("");
  row.cc = v[4].value_or("");
  row.attachments = v[5].value_or("");
  return row;
}

// The row's fields, read on the worker like every database access of the
// loop and handed over when ready; `then` runs after, in the same job.
std::future<TyxEmailSender::QueuedRow> TyxEmailSender::FetchRow(OrderedWorker &worker, int32_t id,
                                                                std::function<void()> then) {
  auto promise = std::make_shared<std::promise<QueuedRow>>();
  std::future<QueuedRow> row = promise->get_future();
  worker.Submit([this, id, promise, then = std::move(then)] {
    try {
      promise->set_value(ReadRow(id));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
    if (then) then();
  });
  return row;
}

// Outside any guard: a failed mark must end the run, not be taken for a
// refusal. Both statements commit together, so a crash between them can
// never leave a row marked sent without its EditHistory row.
void TyxEmailSender::MarkSent(int32_t id) {
  DB->StartTransaction();
  try {
    ExecQ->Params.clear();
    ExecQ->SQL = Format(queue_sql::kMarkSent, SentEmailStatus, id);
    ExecQ->ExecSQL();
    ExecQ->UnPrepare();
    ExecQ->SQL = Format(queue_sql::kRecordSent, SentEmailStatus, id);
    ExecQ->ExecSQL();
    ExecQ->UnPrepare();
    DB->Commit();
  } catch (...) {
    RollBackQuietly();
    throw;
  }
}

// The run's outcome: temporary while every failure so far was, with the
// first reason as its detail.
void TyxEmailSender::NoteFailure(const Failure &failure) {
  const OutcomeKind kind = failure.temporary ? OutcomeKind::Temporary : OutcomeKind::Failed;
  if (outcome_.kind == OutcomeKind::Ok) outcome_ = {kind, failure.reason};
  else if (kind == OutcomeKind::Failed) outcome_.kind = OutcomeKind::Failed;
}

void TyxEmailSender::RollBackQuietly() {
  try {
    DB->Rollback();
  } catch (const std::exception &) {
    // The connection is gone, and the transaction with it.
  }
}

// Like a mark, a failure record that cannot be written ends the run: the
// database it would go to is the one the next mark needs.
void TyxEmailSender::RecordFailure(int32_t id, const Failure &failure) {
  if (!recordFailures_) return;
  ExecQ->SQL = queue_sql::kRecordFailure;
  ExecQ->Params = {std::to_string(id),
                   failure.replyCode ? db::Value(std::to_string(*failure.replyCode)) : db::Value(std::nullopt),
                   failure.reason.empty() ? "the e-mail was not sent" : failure.reason};
  ExecQ->ExecSQL();
  ExecQ->Params.clear();
  ExecQ->UnPrepare();
}

void TyxEmailSender::CountStillQueued() {
  try {
    LocalQ->SQL = queue_sql::kStillQueued;
    LocalQ->Open();
    if (LocalQ->RecordCount() > 0) summary_.stillQueued = LocalQ->Fields(0).AsInteger();
    LocalQ->Close();
  } catch (const std::exception &) {
    // Only the summary misses it.
  }
}

}  // namespace pw::mail
