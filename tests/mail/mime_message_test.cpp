// What the composer puts on the wire: CRLF lines of at most 998 octets, the
// body intact after decoding, attachments as base64 parts, no header that a
// subject or name could smuggle in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "platform/mime/mime_message.h"
#include "tests/support/mail_parser.h"
#include "tests/support/process.h"

namespace pw::mime {
namespace {

// Collects every chunk that WriteForSmtp hands to the callback into one string. The tests
// therefore see the exact bytes that would follow DATA.
std::string Wire(const MimeMessage &m) {
  std::string wire;
  PreparedMessage(m).WriteForSmtp([&](std::string_view chunk) { wire.append(chunk); });
  return wire;
}

// Reverses SMTP dot-stuffing one line at a time, the way a receiving server would. A line that
// starts with two dots loses the first one, so "..two dots" becomes ".two dots". Every line gets
// its CRLF back. The input must end in CRLF, which ExpectSmtpSafe checks.
std::string Undotted(const std::string &wire) {
  std::string out;
  std::size_t start = 0;
  while (start < wire.size()) {
    const std::size_t end = wire.find("\r\n", start);
    std::string line = wire.substr(start, end - start);
    out += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
    start = end + 2;
  }
  return out;
}

// Splits the wire at CRLF and checks each line. No other CR or LF may appear inside a line. A line
// may hold at most 998 octets, not counting its CRLF. A line may not be a single dot. ASSERT_NE
// only returns from this helper, so the calling test goes on after a missing final CRLF.
void ExpectSmtpSafe(const std::string &wire) {
  std::size_t start = 0;
  while (start < wire.size()) {
    const std::size_t end = wire.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "the message does not end in CRLF";
    const std::string line = wire.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare CR or LF in: " << line.substr(0, 60);
    EXPECT_LE(line.size(), 998u);
    EXPECT_NE(line, ".") << "a lone dot would end DATA early";
    start = end + 2;
  }
}

// Each body must survive encoding and decoding. Every bare CR, bare LF or CRLF in the input
// becomes one CRLF, and the last entry ends in CRLF too.
TEST(MimeMessage, AwkwardBodiesArriveIntact) {
  const std::string longLine(5000, 'x');
  struct Case {
    const char *name;
    std::vector<std::string> body;  // as given, the entries of the body
    std::string expected;           // as decoded by the recipient
  };
  // The 998-octet case sits exactly at the wire line limit. The 1,200 case would break that limit
  // if it were sent unencoded.
  const Case cases[] = {
      {"dots, bare CR and LF, a long line, non-ASCII",
       {"first\n.\n..two dots\nbare LF\rbare CR\r\n" + longLine + "\nnon-ASCII: Grüße 日本 😀"},
       "first\r\n.\r\n..two dots\r\nbare LF\r\nbare CR\r\n" + longLine + "\r\nnon-ASCII: Grüße 日本 😀\r\n"},
      // ASCII alone gave GMime no reason to leave 7bit: a 1,201-octet line.
      {"one 1,200-character ASCII line", {std::string(1200, 'y')}, std::string(1200, 'y') + "\r\n"},
      {"a line of exactly 998", {std::string(998, 'z')}, std::string(998, 'z') + "\r\n"},
      // An entry's trailing CR and the break that joins entries make one line break.
      {"a body and a not-found line", {"body", "\rUNABLE TO ADD ATTACHMENT: \"x\" FILE NOT FOUND \r"},
       "body\r\n\r\nUNABLE TO ADD ATTACHMENT: \"x\" FILE NOT FOUND \r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MimeMessage m;
    m.subject = "Grüße — résumé";
    m.from = {"Jürgen Ölmann", "jo@example.com"};
    // A display name that holds a comma and quotes checks the quoting of the To header. An empty
    // name checks a bare address.
    m.to = {{"", "a@example.com"}, {"Team, \"Ops\"", "ops@example.com"}};
    m.bodyLines = c.body;
    const std::string wire = Wire(m);
    ExpectSmtpSafe(wire);
    // The wire is undotted first, so ParseMail sees the message as the recipient gets it once the
    // server has removed dot-stuffing.
    const auto mail = test::ParseMail(Undotted(wire));
    EXPECT_EQ(mail.subject, "Grüße — résumé");
    EXPECT_EQ(mail.contentType, "text/plain");
    ASSERT_EQ(mail.parts.size(), 1u);
    EXPECT_EQ(mail.parts[0].decoded, c.expected);
    EXPECT_NE(mail.from.find("jo@example.com"), std::string::npos);
    EXPECT_NE(mail.to.find("ops@example.com"), std::string::npos);
  }
}

TEST(MimeMessage, MessageIdCarriesTheSendersDomainAndTheDateIsRfc5322) {
  char host[256] = {};
  // Passing sizeof host - 1 keeps the last byte zero, so host stays terminated even if the name is
  // cut short.
  gethostname(host, sizeof host - 1);
  const struct {
    const char *from;
    std::string domain;
  } cases[] = {{"reports@example.com", "example.com"},
               {"no-at-sign", ""},
               {"odd@exa mple.com", ""}};  // not a host name: the host's own
  // Group 2 captures the domain after the @. The part before it must be one or more dot-separated
  // runs of atom characters.
  const std::regex messageId(R"(<[!#-'*+\-/-9=?A-Z^-~]+(\.[!#-'*+\-/-9=?A-Z^-~]+)*@([A-Za-z0-9.-]+)>)");
  // The date must be a day name, the day of the month, a month name, a four-digit year, hh:mm:ss
  // and a signed four-digit zone.
  const std::regex date(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([1-9]|[0-3][0-9]) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                        R"(\d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.from);
    MimeMessage m;
    m.from = {"", c.from};
    m.to = {{"", "b@example.com"}};
    m.bodyLines = {"hi"};
    const auto mail = test::ParseMail(Undotted(Wire(m)));
    std::smatch id;
    ASSERT_TRUE(std::regex_match(mail.messageId, id, messageId)) << mail.messageId;
    // When the From address gives no usable domain, the captured domain must start with the local
    // host name.
    if (!c.domain.empty()) EXPECT_EQ(id[2], c.domain);
    else EXPECT_EQ(std::string(id[2]).rfind(host, 0), 0u) << "expected the host name " << host;
    EXPECT_TRUE(std::regex_match(mail.date, date)) << mail.date;
  }
}

TEST(MimeMessage, AttachmentsMakeMultipartMixedWithTheBodyFirst) {
  const std::string dir = test::TempDir("mime-attach");
  std::string binary;
  // The 70,000 bytes cover every byte value. Base64 turns them into about 93,334 octets plus line
  // breaks, which is why the wire is expected to exceed 90,000.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7 % 256);
  std::ofstream(dir + "/photo.png", std::ios::binary) << binary;
  std::ofstream(dir + "/notes with blanks.txt") << "hello\n";
  std::ofstream(dir + "/data.zzqq") << "??";
  MimeMessage m;
  m.from = {"", "a@example.com"};
  m.to = {{"", "b@example.com"}};
  m.bodyLines = {"See attached."};
  m.attachments = {dir + "/photo.png", dir + "/notes with blanks.txt", dir + "/data.zzqq"};
  m.boundary = "=-BOUNDARY-=";
  const std::string wire = Wire(m);
  {
    // Written again, as for the recipients a 452 moved to a second
    // transaction, it is the same message, attachments included.
    const PreparedMessage prepared(m);
    std::string first, second;
    prepared.WriteForSmtp([&](std::string_view chunk) { first.append(chunk); });
    prepared.WriteForSmtp([&](std::string_view chunk) { second.append(chunk); });
    EXPECT_EQ(second, first);
    EXPECT_GT(first.size(), 90000u);
  }
  ExpectSmtpSafe(wire);
  const auto mail = test::ParseMail(Undotted(wire));
  EXPECT_EQ(mail.contentType, "multipart/mixed");
  // There are four parts: the text body first, then the three attachments in the order they were
  // listed.
  ASSERT_EQ(mail.parts.size(), 4u);
  EXPECT_EQ(mail.parts[0].contentType, "text/plain");
  EXPECT_EQ(mail.parts[0].encoding, "quoted-printable");
  EXPECT_EQ(mail.parts[0].decoded, "See attached.\r\n");
  // Each content type is expected to follow the file's extension. The unknown extension gets
  // application/octet-stream.
  const std::tuple<std::string, std::string, std::string> expected[] = {
      {"photo.png", "image/png", binary}, {"notes with blanks.txt", "text/plain", "hello\n"}, {"data.zzqq", "application/octet-stream", "??"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto &part = mail.parts[i + 1];
    EXPECT_EQ(part.fileName, std::get<0>(expected[i]));
    EXPECT_EQ(part.contentType, std::get<1>(expected[i]));
    EXPECT_EQ(part.disposition, "attachment");
    EXPECT_EQ(part.encoding, "base64");
    EXPECT_EQ(part.decoded, std::get<2>(expected[i])) << part.fileName;
  }
}

// A CR, an LF or a CRLF in the subject or the From name must not let text become a header of its
// own.
TEST(MimeMessage, LineBreaksInHeadersCannotStartANewHeader) {
  MimeMessage m;
  m.subject = "Hello\r\nBcc: victim@example.com";
  m.from = {"Evil\nX-Injected: yes", "a@example.com"};
  m.to = {{"", "b@example.com"}};
  m.bodyLines = {"body"};
  const auto mail = test::ParseMail(Undotted(Wire(m)));
  for (const auto &name : mail.headerNames) {
    EXPECT_NE(name, "Bcc");
    EXPECT_NE(name, "X-Injected");
  }
  // Each of the CR and the LF became one space, so two spaces now stand between "Hello" and "Bcc".
  EXPECT_EQ(mail.subject, "Hello  Bcc: victim@example.com");
}

// Building the PreparedMessage must throw, with the path and the system's error text, before
// WriteForSmtp could ever run.
TEST(MimeMessage, AnAttachmentThatCannotBeOpenedFailsBeforeAnythingIsWritten) {
  MimeMessage m;
  m.from = {"", "a@example.com"};
  m.to = {{"", "b@example.com"}};
  m.attachments = {"/nonexistent/file.pdf"};
  try {
    PreparedMessage prepared(m);
    FAIL() << "prepared";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "could not read the attachment /nonexistent/file.pdf: No such file or directory");
  }
}

// The input holds a quoted name with a comma, a comment in parentheses, a group "Team: ...;" and
// an empty "<>". The parser must return five mailboxes; the group name and the empty address add
// none.
TEST(AddressList, ParsesNamesQuotesCommentsAndGroups) {
  const auto list = ParseAddressList(
      "a@example.com, \"Doe, Jane\" <jane@example.com>, bob@example.com (Bob), Team: c@example.com, d@example.com;, <>");
  std::vector<std::string> addresses;
  for (const auto &box : list) addresses.push_back(box.address);
  EXPECT_EQ(addresses, (std::vector<std::string>{"a@example.com", "jane@example.com", "bob@example.com",
                                                 "c@example.com", "d@example.com"}));
  EXPECT_EQ(list[1].name, "Doe, Jane");
  // An empty string gives an empty list and does not throw.
  EXPECT_TRUE(ParseAddressList("").empty());
}

}  // namespace
}  // namespace pw::mime
