/*
 * Sends one e-mail per Execute through an SMTP client the sender owns, and reads or writes the
 * account it uses. Execute checks the account and addresses, connects through Connect, composes
 * the message, prepares the attachments, sends and disconnects. An early stop leaves its reason in
 * outcome_ and returns false, while a failure during the send raises SmtpError. The TLS mode and
 * the login choice are fixed at construction from Port.
 */
#include "mail/simple_email_sender.h"

#include "mail/attachments.h"
#include "mail/email_settings.h"
#include "platform/codepage/utf.h"
#include "platform/ini/ini_file.h"
#include "platform/smtp/smtp_error.h"
#include "workers/credential_scrambler.h"

namespace pw::mail {

using workers::kCR;

TyxSimpleEmailSender::TyxSimpleEmailSender(std::string aFromAddress, std::string aPassword, std::string aHost,
                                           int32_t aPort)
    : FromAddress(std::move(aFromAddress)), Host(std::move(aHost)), Port(aPort), Password(std::move(aPassword)) {
  CreateMailComponents();
}

TyxSimpleEmailSender::~TyxSimpleEmailSender() {
  if (IdSMTP && IdSMTP->Connected()) IdSMTP->Quit();
}

void TyxSimpleEmailSender::CreateMailComponents() {
  IdSMTP = std::make_unique<smtp::SmtpClient>();
  // Only the two known ports set TLS and login; for example, 587 gives Explicit with SASL LOGIN,
  // and any other port keeps None and no login.
  if (Port == kDefaultSmtpPort || Port == kImplicitTlsPort) {
    tlsMode_ = Port == kDefaultSmtpPort ? smtp::TlsMode::Explicit : smtp::TlsMode::Implicit;
    saslLogin_ = true;
  }
}

bool TyxSimpleEmailSender::Connect() {
  // An open connection is reused, so a second Connect does not log in again.
  if (IdSMTP->Connected()) return true;
  Log("Connecting SMTP for email transfer.");
  Log(" \r");
  // What the dialled port speaks decides: no server on 465 waits for STARTTLS.
  const uint16_t port = DialledPort(Port);
  // A dialled port of 465 forces implicit TLS even when tlsMode_ came from 587; any other dialled
  // port keeps the mode chosen at construction.
  const smtp::TlsMode mode = port == kImplicitTlsPort ? smtp::TlsMode::Implicit : tlsMode_;
  const auto failed = [this](const smtp::SmtpError &e, bool loggingIn) {
    Log("Error: ");
    Log(std::string(1, kCR) + e.what() + " " + kCR);
    outcome_ = {ClassifyConnectFailure(e, loggingIn), e.what()};
    return false;
  };
  try {
    IdSMTP->Connect(Host, port, mode, timeouts_);
    if (mode == smtp::TlsMode::Explicit) IdSMTP->StartTls();
  } catch (const smtp::SmtpError &e) {
    // Connect and STARTTLS failures are classified with loggingIn false, so a permanent refusal
    // here becomes Failed, not AuthenticationRefused.
    return failed(e, false);
  }
  try {
    if (saslLogin_) IdSMTP->AuthLogin(FromAddress, Password);
  } catch (const smtp::SmtpError &e) {
    return failed(e, true);
  }
  return IdSMTP->Connected();
}

void TyxSimpleEmailSender::Disconnect() { IdSMTP->Disconnect(); }

void TyxSimpleEmailSender::ComposeMessage() {
  IdMess = std::make_unique<TyxEmailMessage>();
  IdMess->Clear();
  auto &m = IdMess->Message;
  m.subject = EmailSubject;
  m.to = mime::ParseAddressList(ToAddress);
  m.from = mime::ParseMailbox(FromAddress);
  m.bodyLines.push_back(EmailBody);
  AddAttachments();
}

bool TyxSimpleEmailSender::Execute() {
  // Clearing first means LastOutcome reports only what this call sets.
  outcome_ = {};
  if (Host.empty() || Password.empty()) {
    Log("Unable to continue, no email provider details present. \r");
    outcome_ = {OutcomeKind::Configuration, "no SMTP account is stored (Host or Password is empty in " +
                                                SettingsFileName() + "); store one with SaveEmailSettings"};
    return false;
  }
  if (ToAddress.empty() || FromAddress.empty()) {
    Log("Unable to continue, no email addresses.  \r");
    // A missing FromAddress is blamed on the stored account as Configuration; a missing To with a
    // From present is Failed.
    outcome_ = FromAddress.empty()
                   ? Outcome{OutcomeKind::Configuration, "the stored account has no FromAddress"}
                   : Outcome{OutcomeKind::Failed, "no To address was given"};
    return false;
  }
  // Connect has already logged the failure and, when it raised, set outcome_.
  if (!Connect()) {
    Log("Unable to continue, connection to email server failed.  \r");
    return false;
  }
  ComposeMessage();
  // An envelope problem raises instead of returning false, and ClassifySendFailure maps its Local
  // kind to Failed.
  if (const std::string problem = IdMess->EnvelopeProblem(); !problem.empty())
    throw smtp::SmtpError(smtp::Trouble::Local, "refusing to send: " + problem);
  // Every attachment is open before MAIL FROM, so a file that cannot be read
  // fails here and not in the middle of DATA.
  const mime::PreparedMessage prepared(IdMess->Message);
  IdSMTP->Send(IdMess->Message.from.address, IdMess->EnvelopeRecipients(),
               [&prepared](const smtp::ChunkSink &sink) { prepared.WriteForSmtp(sink); });
  Log("Email \"" + EmailSubject + "\" sent successfully.  \r");
  // Disconnect runs only after a successful send; a raised send failure leaves the connection to
  // the destructor's QUIT.
  Disconnect();
  return true;
}

void TyxSimpleEmailSender::AddAttachments() {
  // An empty list, or one of control characters only, means no attachments, so no policy is built.
  if (text::TrimControl(EmailAttachments).empty()) return;
  // Without loaded settings the policy comes from default EmailSettings and is kept for later
  // calls.
  if (!attachmentPolicy_) attachmentPolicy_ = AttachmentPolicy::From(EmailSettings{});
  AddAttachmentItems(*IdMess, EmailAttachments, *attachmentPolicy_,
                     [this](const std::string &path) { Log("Attachment Added: " + FileNameOf(path) + " " + kCR); });
}

void TyxSimpleEmailSender::LoadEmailSettings() { LoadEmailSettings(EmailSettings::Read(SettingsFileName())); }

void TyxSimpleEmailSender::LoadEmailSettings(const EmailSettings &settings) {
  Log("Loading email settings from: " + settings.fileName + " ");
  FromAddress = settings.fromAddress;
  Host = settings.host;
  Password = settings.password;
  // Port changes here, but tlsMode_ and saslLogin_ keep what the constructor chose.
  Port = settings.port;
  timeouts_ = settings.timeouts;
  attachmentPolicy_ = AttachmentPolicy::From(settings);
}

void TyxSimpleEmailSender::SaveEmailSettings() {
  const ini::IniFile file(SettingsFileName());
  file.WriteString(kSettingsSection, settings_key::kFromAddress, FromAddress);
  file.WriteString(kSettingsSection, settings_key::kHost, Host);
  // The password is written scrambled with a key made from FromAddress, not as entered.
  file.WriteString(kSettingsSection, settings_key::kPassword,
                   workers::EncryptStr(Password, workers::ScramblerKeyOf(FromAddress)));
  file.WriteInteger(kSettingsSection, settings_key::kPort, Port);
  Log("Email Settings saved to Ini-file: \"" + file.FileName() + "\". ");
}

}  // namespace pw::mail
