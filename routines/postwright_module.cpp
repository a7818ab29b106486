#include "routines/postwright_module.h"

#include <stdexcept>

#include "platform/codepage/utf.h"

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

bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters beyond ASCII: everything but the blanks, symbols and punctuation
// blocks a name could plausibly hold.
bool IsOtherLetter(char32_t c) {
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7 || c == 0xFFFD) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  if (c >= 0x1F000) return false;                // emoji and other pictographs
  return true;
}

bool IsDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 0x660 && c <= 0x669) || (c >= 0xFF10 && c <= 0xFF19); }

}  // namespace

bool IsValidComponentName(const std::string &name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    const char32_t c = text::DecodeUtf8(name, pos);
    const bool letter = c == '_' || IsAsciiLetter(c) || IsOtherLetter(c);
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
  SimpleEmailSender->LoadEmailSettings();
  SimpleEmailSender->ToAddress = Params().ParamByName("To").AsString();
  SimpleEmailSender->EmailSubject = Params().ParamByName("Subject").AsString();
  SimpleEmailSender->EmailBody = Params().ParamByName("Body").AsString();
  SimpleEmailSender->EmailAttachments = Params().ParamByName("Attachments").AsString();
  SimpleEmailSender->Execute();
  SetResult(SimpleEmailSender->LogMessage());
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
  EmailSender->SendSystemEmails(Params().ParamByName("SystemName").AsString());
  SetResult(EmailSender->LogMessage());
}

void TyxPostwright::SetResult(const std::string &log) { Params().ParamByName("Result").SetAsString(log); }

}  // namespace pw::routines
