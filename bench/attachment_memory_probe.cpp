// Peak memory of the direct sender while it sends one e-mail with a large
// attachment to an SMTP server over STARTTLS. The attachment must stream from
// disk: the figure printed is the growth of the process's peak resident set
// over its baseline just before sending. bench/attachment_memory runs it
// against a local aiosmtpd server.
//
//   attachment_memory_probe PORT FILE USER PASSWORD
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail/simple_email_sender.h"

namespace {

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: attachment_memory_probe PORT FILE USER PASSWORD\n");
    return 2;
  }
  // Made for 587, as the routine makes it (STARTTLS and AUTH LOGIN), then dialled at PORT.
  pw::mail::TyxSimpleEmailSender sender(argv[3], argv[4], "localhost", 587);
  sender.Port = std::atoi(argv[1]);
  sender.ToAddress = "a@example.com";
  sender.EmailSubject = "big";
  sender.EmailBody = "attached";
  sender.EmailAttachments = argv[2];
  const long baseline = PeakKiB();
  sender.Execute();
  const long peak = PeakKiB();
  if (sender.LogMessage().find("sent successfully") == std::string::npos) {
    std::fprintf(stderr, "the e-mail did not go: %s\n", sender.LogMessage().c_str());
    return 1;
  }
  std::printf("peak RSS %ld KiB, baseline %ld KiB, growth %.1f MiB\n", peak, baseline,
              static_cast<double>(peak - baseline) / 1024.0);
  return peak - baseline < 64 * 1024 ? 0 : 2;
}
