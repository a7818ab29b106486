// TyxPostwright: the module class the host opens. Its one handler maps the
// routines "Postwright", "SaveEmailSettings" and "SendSystemEmails" (exact,
// case-sensitive names) onto the two mail senders and writes the sender's log
// into the output parameter "Result". A name that matches none does nothing.
// Senders live only during the call and are destroyed on every way out.
#pragma once

#include <memory>
#include <string>

#include "mail/email_sender.h"
#include "mail/simple_email_sender.h"
#include "module/external_module.h"

namespace pw::routines {

class TyxPostwright : public module::TEDBExternalModule {
 public:
  void EDBExternalModuleRoutine(const std::string &RoutineName);

  std::unique_ptr<mail::TyxEmailSender> EmailSender;
  std::unique_ptr<mail::TyxSimpleEmailSender> SimpleEmailSender;

 protected:
  std::optional<StoredDescription> Description() override;

 private:
  void SendOneEmail();
  void SaveAccount();
  void SendQueue();
  void SetResult(const std::string &log);
  void ReportOutcome(const std::string &routine, const mail::Outcome &outcome) const;
  mail::EmailSettings ReadSettings() const;
};

// A component name: a letter or underscore, then letters, digits and
// underscores (letters and digits in the Unicode sense).
bool IsValidComponentName(const std::string &name);

}  // namespace pw::routines
