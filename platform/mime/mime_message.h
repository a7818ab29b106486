// A plain-text e-mail with file attachments, composed with GMime and written
// in the form SMTP DATA needs: every line ends in CRLF, no line is longer
// than 998 octets, lines starting with "." are dot-stuffed. Composing opens
// every attachment, so a file that cannot be read fails before anything is
// sent; writing then streams the files from disk, never holding one whole.
//
// Without attachments the message is a single text/plain part (7bit, or
// quoted-printable when a line is too long or the text is not ASCII); with
// them it is multipart/mixed: the body first (text/plain, quoted-printable),
// then one base64 "attachment" part per file, named by its file name, typed
// by its extension. Non-ASCII headers are RFC 2047 encoded; CR and LF in a
// subject or display name become blanks, so they can never start a new
// header. The Message-Id is <unique@domain>, the domain being the sender's
// (the host name when the sender has none); the Date is in RFC 5322 form.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mime/address_list.h"
#include "platform/mime/sink_stream.h"

namespace pw::mime {

struct MimeMessage {
  std::string subject;
  Mailbox from;
  std::vector<Mailbox> to;
  std::vector<Mailbox> cc;
  std::vector<std::string> bodyLines;   // joined with line breaks
  std::vector<std::string> attachments;  // file paths
  std::optional<std::time_t> date;       // now when unset
  std::optional<std::string> boundary;   // GMime's own when unset (tests fix it)
};

// A message composed and its attachments open, ready to be written.
class PreparedMessage {
 public:
  // Raises std::runtime_error naming the file and the reason when an
  // attachment cannot be opened.
  explicit PreparedMessage(const MimeMessage &message);
  ~PreparedMessage();
  PreparedMessage(const PreparedMessage &) = delete;
  PreparedMessage &operator=(const PreparedMessage &) = delete;

  // Writes the message, dot-stuffed and CRLF-terminated, to `sink`. Raises
  // std::runtime_error when an attachment fails while being read, and
  // rethrows what the sink raised.
  void WriteForSmtp(const ChunkSink &sink) const;

 private:
  struct Composed;
  std::unique_ptr<Composed> composed_;
};

// The body text as sent: lines joined, every bare CR or LF made one line break.
std::string BodyText(const std::vector<std::string> &bodyLines);

}  // namespace pw::mime
