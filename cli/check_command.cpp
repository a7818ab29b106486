/*
 * Reads the stored e-mail settings and tests both SMTP accounts built from them, the direct
 * sender's and the queue's, by walking each through name lookup, connect, optional STARTTLS and
 * login. With `--rcpt` it also probes a recipient, and with `--send-to` it sends one test e-mail
 * through the direct account. Every step prints one line with its elapsed time: the client's
 * observer feeds a StepPrinter. A failure is classified by how far the walk got, and the first
 * failing account sets the exit code.
 */
#include "cli/check_command.h"

#include <CLI/CLI.hpp>

#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/exit_codes.h"
#include "mail/email_settings.h"
#include "mail/send_outcome.h"
#include "platform/mime/mime_message.h"
#include "platform/smtp/smtp_client.h"
#include "platform/smtp/smtp_error.h"
#include "workers/settings_file_name.h"

namespace pw::cli {

namespace {

// An empty string means the option was not given, and Check then skips that step.
struct CheckOptions {
  std::string rcpt;
  std::string sendTo;
};

// One of the two accounts, as the sender that uses it would connect.
struct Account {
  std::string title;
  std::string login;  // empty: no login
  std::string password;
  std::string host;
  uint16_t port = 0;
  smtp::TlsMode tls = smtp::TlsMode::None;
  bool startTls = false;
  std::string from;  // envelope sender for --rcpt and --send-to
  // Only the direct account sets this in RunCheck.
  bool sendsTestEmail = false;  // --send-to goes through one account only
};

using Clock = std::chrono::steady_clock;

// Prints one line per step with the time since the last one.
class StepPrinter {
 public:
  // The time shown runs from the previous Step, Restart or construction, whichever came last. The
  // flush makes each line appear as soon as its step ends, before a slow next step.
  void Step(const std::string &step, const std::string &said) {
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
    std::printf("  %-12s %-70s %8.1f ms\n", step.c_str(), said.c_str(), ms);
    std::fflush(stdout);
  }
  // Restarting the clock keeps time spent between client steps out of the next line's figure.
  void Restart() { last_ = Clock::now(); }

 private:
  Clock::time_point last_ = Clock::now();
};

// Resolves with the port as the service and stream sockets only, and returns "host -> addr, addr".
// An address whose text already appears in the list is not added again.
std::string Addresses(const std::string &host, uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    throw smtp::SmtpError(smtp::Trouble::Unreachable, "could not resolve the mail server " + host + ": " + gai_strerror(rc));
  std::string list;
  for (addrinfo *a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // Picks sin6_addr for IPv6 and sin_addr otherwise; a buffer of INET6_ADDRSTRLEN holds the text
    // of either.
    const void *address = a->ai_family == AF_INET6 ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr)
                                                   : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr);
    inet_ntop(a->ai_family, address, text, sizeof text);
    if (list.find(text) == std::string::npos) list += (list.empty() ? "" : ", ") + std::string(text);
  }
  freeaddrinfo(found);
  return host + " -> " + list;
}

void SendTestEmail(smtp::SmtpClient &client, const Account &account, const std::string &to) {
  // The buffer is zero-filled and gethostname gets one byte less than its size, so the name stays
  // terminated even when it is truncated.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  mime::MimeMessage message;
  message.subject = "Postwright test e-mail";
  message.from = {"", account.from};
  message.to = {{"", to}};
  message.bodyLines = {"This is a test e-mail sent by postwright check on " + std::string(host) + " through the " +
                       account.title + " account.", "Nothing needs to be done about it."};
  const mime::PreparedMessage prepared(message);
  // The prepared message streams itself into the client's sink from inside Send.
  client.Send(account.from, {to}, [&prepared](const smtp::ChunkSink &sink) { prepared.WriteForSmtp(sink); });
}

// Walks through one account; the outcome says how it ended.
mail::Outcome Check(const Account &account, const mail::EmailSettings &settings, const CheckOptions &options) {
  // Printed before any check, so an account refused for its configuration still shows what was
  // stored.
  std::cout << account.title << ": " << (account.login.empty() ? "no login" : account.login) << " at " << account.host
            << ":" << account.port
            << (account.tls == smtp::TlsMode::Implicit ? ", implicit TLS" : account.startTls ? ", STARTTLS" : ", in clear")
            << (account.login.empty() ? "" : ", AUTH LOGIN") << "\n";
  // The configuration checks come before any network step, and each is reported as a Configuration
  // outcome.
  if (account.host.empty())
    return {mail::OutcomeKind::Configuration, "no SMTP host is stored in " + settings.fileName};
  if (!account.login.empty() && account.password.empty())
    return {mail::OutcomeKind::Configuration, "no password is stored in " + settings.fileName};
  StepPrinter printer;
  smtp::SmtpClient client;
  client.Observe([&printer](const std::string &step, const std::string &said) { printer.Step(step, said); });
  // Records how far the walk got: an SmtpError in Sending is classified as a send failure, and any
  // earlier one as a connect failure, flagged when it came during login.
  enum class Phase { Connecting, LoggingIn, Sending } phase = Phase::Connecting;
  try {
    printer.Step("resolve", Addresses(account.host, account.port));
    client.Connect(account.host, account.port, account.tls, settings.timeouts);
    // Only the direct account in explicit mode sets startTls; the queue account sets it when it
    // logs in without implicit TLS.
    if (account.startTls) client.StartTls();
    phase = Phase::LoggingIn;
    if (!account.login.empty()) client.AuthLogin(account.login, account.password);
    phase = Phase::Sending;
    if (!options.rcpt.empty()) client.ProbeRecipient(account.from, options.rcpt);
    if (!options.sendTo.empty() && account.sendsTestEmail) {
      printer.Restart();
      SendTestEmail(client, account, options.sendTo);
      printer.Step("send", "a test e-mail to " + options.sendTo + " was accepted");
    }
    client.Quit();
  } catch (const smtp::SmtpError &e) {
    // Quit runs on every path, including after a failure.
    client.Quit();
    const mail::OutcomeKind kind = phase == Phase::Sending ? mail::ClassifySendFailure(e)
                                                           : mail::ClassifyConnectFailure(e, phase == Phase::LoggingIn);
    return {kind, e.what()};
  } catch (const std::exception &e) {
    client.Quit();
    return {mail::OutcomeKind::Failed, e.what()};
  }
  return {};
}

int RunCheck(const CheckOptions &options) {
  const mail::EmailSettings settings = mail::EmailSettings::Read(workers::SettingsFileName());
  std::cout << "settings file: " << settings.fileName << "\n";
  // Both accounts dial the same port, and equal to kImplicitTlsPort means TLS from the first byte.
  const uint16_t port = mail::DialledPort(settings.port);
  const bool implicit = port == mail::kImplicitTlsPort;

  // Logs in with fromAddress, using STARTTLS unless TLS is implicit.
  Account direct{"direct sender (Postwright)", settings.fromAddress, settings.password, settings.host, port,
                 implicit ? smtp::TlsMode::Implicit : smtp::TlsMode::Explicit, !implicit, settings.fromAddress, true};
  // The queue logs in only when the low byte of AuthenticationType is nonzero. It logs in as
  // DBAdminEmailAddress, and its envelope sender falls back to fromAddress when that address is
  // empty. Without a login and without implicit TLS it talks in clear.
  const bool queueLogsIn = (settings.authenticationType & 0xFF) != 0;
  Account queue{"queue sender (SendSystemEmails)", queueLogsIn ? settings.dbAdminEmailAddress : "", settings.password,
                settings.host, port, implicit ? smtp::TlsMode::Implicit : smtp::TlsMode::None,
                queueLogsIn && !implicit, settings.dbAdminEmailAddress.empty() ? settings.fromAddress
                                                                            : settings.dbAdminEmailAddress};
  int exitCode = kExitOk;
  // Keeps the exit code of the first failing account; a later failure is still printed but does
  // not change it.
  const auto report = [&](const Account &account, bool skip, const std::string &why) {
    if (skip) {
      std::cout << account.title << ": skipped: " << why << "\n";
      return;
    }
    const mail::Outcome outcome = Check(account, settings, options);
    if (outcome.kind == mail::OutcomeKind::Ok) {
      std::cout << "  OK\n";
      return;
    }
    std::cout << "  FAILED: " << mail::PhraseOf(outcome.kind) << ": " << outcome.detail << "\n";
    std::cerr << "postwright: " << account.title << ": " << mail::PhraseOf(outcome.kind) << ": " << outcome.detail << "\n";
    if (exitCode == kExitOk) exitCode = ExitCodeFor(outcome.kind);
  };
  // With neither host nor sender stored there is nothing to try, so it stops before either
  // account.
  if (settings.host.empty() && settings.fromAddress.empty()) {
    std::cerr << "postwright: no account or bad configuration: no SMTP account is stored in " << settings.fileName
              << "; store one with: postwright call SaveEmailSettings Host=... Password=- FromAddress=... Port=587\n";
    return kExitConfiguration;
  }
  if (settings.attachmentFolders.empty())
    std::cout << "warning: AttachmentFolders is not set, so a queued row may attach any readable file of this host "
                 "(all but Postwright's own secrets, /proc and /sys); set it with: postwright settings set "
                 "AttachmentFolders /srv/outgoing\n";
  report(direct, false, "");
  // The queue account is skipped when it would need a login name it does not have.
  report(queue, queueLogsIn && settings.dbAdminEmailAddress.empty(),
         "AuthenticationType asks for a login but DBAdminEmailAddress is not set");
  return exitCode;
}

}  // namespace

void RegisterCheckCommand(CLI::App &app) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App *check = app.add_subcommand(
      "check", "Test the stored SMTP accounts step by step (resolve, connect, EHLO, TLS, login) and send nothing");
  check->add_option("--rcpt", options->rcpt, "Also ask whether the server takes mail for ADDRESS (MAIL, RCPT, RSET)");
  check->add_option("--send-to", options->sendTo, "Also send one short test e-mail to ADDRESS, through the direct sender's account");
  check->callback([options] { ExitWith(RunCheck(*options)); });
}

}  // namespace pw::cli
