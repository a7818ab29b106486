// TyxSimpleEmailSender: sends one e-mail through the SMTP account stored in
// the settings file, and stores that account. TLS and SASL are fixed at
// construction by the port given: 587 explicit TLS (STARTTLS), 465 implicit
// TLS, both with SASL LOGIN; any other port plain SMTP without login. Only
// the port finally dialled can overrule that: 465 always speaks TLS from the
// first byte.
//
// Missing details and connection failures go to the log; a failure while
// sending raises (the routine call then fails with the server's message).
// The sender owns its SMTP client and message; destroying it ends an open
// connection with QUIT.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mail/attachment_policy.h"
#include "mail/email_message.h"
#include "mail/email_settings.h"
#include "mail/send_outcome.h"
#include "platform/smtp/smtp_client.h"
#include "workers/worker_base.h"

namespace pw::mail {

class TyxSimpleEmailSender : public workers::TyxExternalModule {
 public:
  TyxSimpleEmailSender(std::string aFromAddress, std::string aPassword, std::string aHost, int32_t aPort);
  ~TyxSimpleEmailSender() override;

  // From the settings file (read now), or from a reading already taken.
  void LoadEmailSettings();
  void LoadEmailSettings(const EmailSettings &settings);
  void SaveEmailSettings();
  bool Connect();
  void Disconnect();
  bool Execute();
  bool Connected() const { return IdSMTP->Connected(); }
  // How the last Execute ended when it returned false (Ok otherwise). A
  // failure it raises is classified by ClassifySendFailure.
  const Outcome &LastOutcome() const { return outcome_; }

  std::string EmailAttachments;
  std::string EmailBody;
  std::string EmailSubject;
  std::string FromAddress;
  std::string Host;
  int32_t Port;
  std::string Password;
  std::string ToAddress;

 private:
  void CreateMailComponents();
  void AddAttachments();
  void ComposeMessage();

  std::unique_ptr<TyxEmailMessage> IdMess;
  std::unique_ptr<smtp::SmtpClient> IdSMTP;
  smtp::TlsMode tlsMode_ = smtp::TlsMode::None;
  bool saslLogin_ = false;
  smtp::Timeouts timeouts_;
  Outcome outcome_;
  // Made when settings are loaded; a sender that attaches without loading
  // them gets no folders and no limit, but the secrets all the same.
  std::optional<AttachmentPolicy> attachmentPolicy_;
};

}  // namespace pw::mail
