// Peak memory of the direct sender while it sends one e-mail with a large
// attachment (default 200 MiB) to a local SMTP server over STARTTLS. The
// attachment must stream from disk: the figure printed is the growth of the
// process's peak resident set over its baseline just before sending.
//
//   attachment_memory [MiB]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mail/email_settings.h"
#include "mail/simple_email_sender.h"
#include "platform/ini/ini_file.h"
#include "tests/support/process.h"
#include "tests/support/smtp_test_server.h"

namespace {

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 200;
  const std::string dir = pw::test::TempDir("attachment-memory");
  const std::string file = dir + "/big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 % 251);
    for (long i = 0; i < mib; ++i) out << chunk;
  }
  const std::string settings = dir + "/host.ini";
  setenv("POSTWRIGHT_SETTINGS_FILE", settings.c_str(), 1);
  pw::test::SmtpServerConfig config;
  config.keepData = false;
  pw::test::SmtpTestServer server(config);

  pw::mail::TyxSimpleEmailSender sender("sender@example.com", "s3cret", "localhost", 587);
  sender.Port = server.Port();
  sender.ToAddress = "a@example.com";
  sender.EmailSubject = "big";
  sender.EmailBody = "attached";
  sender.EmailAttachments = file;
  const long baseline = PeakKiB();
  sender.Execute();
  const long peak = PeakKiB();
  const auto mails = server.Mails();
  if (mails.size() != 1) {
    std::fprintf(stderr, "the e-mail did not arrive\n");
    return 1;
  }
  std::printf("attachment %ld MiB, %zu bytes on the wire; peak RSS %ld KiB, baseline %ld KiB, growth %.1f MiB\n",
              mib, mails[0].dataBytes, peak, baseline, static_cast<double>(peak - baseline) / 1024.0);
  return peak - baseline < 64 * 1024 ? 0 : 2;
}
