#include "routines/postwright_module.h"

#include <unicode/uchar.h>

#include <stdexcept>

#include "mail/email_settings.h"
#include "mail/send_outcome.h"
#include "platform/smtp/smtp_error.h"
#include "platform/codepage/utf.h"
#include "workers/settings_file_name.h"

namespace pw::routines {

namespace {

// Empties the field when the call ends, normally or by an error.
template <typename T>
class Owned {
 public:
  Owned(std::unique_ptr<T> &field, std::unique_ptr<T> value) : field_(field) { field_ = std::move(value); }
  ~Owned() { field_.reset(); }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;

 private:
  std::unique_ptr<T> &field_;
};

// Letters and digits in the Unicode sense: the general categories L* and
// Nd. A modifier symbol (U+02DC) or a combining mark is neither.
bool IsLetter(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: return false;
  }
}

bool IsDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

}  // namespace

bool IsValidComponentName(const std::string &name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    const char32_t c = text::DecodeUtf8(name, pos);
    const bool letter = c == '_' || IsLetter(c);
    if (!(letter || (!first && IsDigit(c)))) return false;
    first = false;
  }
  return true;
}

std::optional<module::TEDBExternalModule::StoredDescription> TyxPostwright::Description() {
  return StoredDescription{"yxPostwright", [this](const std::string &name) { EDBExternalModuleRoutine(name); }};
}

void TyxPostwright::EDBExternalModuleRoutine(const std::string &RoutineName) {
  const Owned<mail::TyxSimpleEmailSender> simple(SimpleEmailSender,
                                                 std::make_unique<mail::TyxSimpleEmailSender>("", "", "", 587));
  const std::string componentName = RoutineName + "Module";
  if (!IsValidComponentName(componentName))
    throw std::runtime_error("''" + componentName + "'' is not a valid component name");
  SimpleEmailSender->SetName(componentName);

  if (RoutineName == "Postwright") SendOneEmail();
  if (RoutineName == "SaveEmailSettings") SaveAccount();
  if (RoutineName == "SendSystemEmails") SendQueue();
}

void TyxPostwright::SendOneEmail() {
  SimpleEmailSender->LoadEmailSettings(ReadSettings());
  SimpleEmailSender->ToAddress = Params().ParamByName("To").AsString();
  SimpleEmailSender->EmailSubject = Params().ParamByName("Subject").AsString();
  SimpleEmailSender->EmailBody = Params().ParamByName("Body").AsString();
  SimpleEmailSender->EmailAttachments = Params().ParamByName("Attachments").AsString();
  try {
    SimpleEmailSender->Execute();
  } catch (const smtp::SmtpError &e) {
    ReportOutcome("Postwright", {mail::ClassifySendFailure(e), e.what()});
    throw;  // the call still fails with the server's reply, as it always did
  }
  SetResult(SimpleEmailSender->LogMessage());
  ReportOutcome("Postwright", SimpleEmailSender->LastOutcome());
}

// The host hears how a sending routine ended in words it can act on; the
// Result keeps the log the routine always wrote.
void TyxPostwright::ReportOutcome(const std::string &routine, const mail::Outcome &outcome) const {
  if (outcome.kind == mail::OutcomeKind::Ok) return;
  SendStatusMessage(routine + ": " + mail::PhraseOf(outcome.kind) + ": " + outcome.detail);
}

void TyxPostwright::SaveAccount() {
  SimpleEmailSender->Host = Params().ParamByName("Host").AsString();
  SimpleEmailSender->Password = Params().ParamByName("Password").AsString();
  SimpleEmailSender->FromAddress = Params().ParamByName("FromAddress").AsString();
  SimpleEmailSender->Port = Params().ParamByName("Port").AsInteger();
  SimpleEmailSender->SaveEmailSettings();
  SetResult(SimpleEmailSender->LogMessage());
}

void TyxPostwright::SendQueue() {
  const Owned<mail::TyxEmailSender> queue(EmailSender, std::make_unique<mail::TyxEmailSender>());
  EmailSender->OnProgress = [this](int32_t percentDone) {
    bool goOn = true;
    SendProgress(percentDone, goOn);
    return goOn;
  };
  // Read once for the whole run (the run itself needs it only at step 2).
  EmailSender->SendSystemEmails(Params().ParamByName("SystemName").AsString(),
                                ReadSettings());
  SetResult(EmailSender->LogMessage());
  // The log counts rows read, not rows sent; the host hears the real figures.
  if (const auto &summary = EmailSender->RunSummary(); summary.stillQueued >= 0)
    SendStatusMessage("SendSystemEmails: " + std::to_string(summary.sent) + " sent, " +
                      std::to_string(summary.failed) + " failed, " + std::to_string(summary.stillQueued) +
                      " still queued");
  ReportOutcome("SendSystemEmails", EmailSender->LastOutcome());
}

// The routine call's one reading of the settings file, with the host's own
// folder, which attachments must never come from.
mail::EmailSettings TyxPostwright::ReadSettings() const {
  mail::EmailSettings settings = mail::EmailSettings::Read(workers::SettingsFileName());
  settings.hostConfigPath = ConfigPath();
  return settings;
}

void TyxPostwright::SetResult(const std::string &log) { Params().ParamByName("Result").SetAsString(log); }

}  // namespace pw::routines
