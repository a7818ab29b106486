/*
 * Builds a GMime message tree from a MimeMessage and streams it out for SMTP. The PreparedMessage
 * constructor runs Compose once: Compose sets headers, picks the body's charset and encoding in
 * TextPart and opens each attachment through AttachmentPart, and the tree is kept in Composed.
 * WriteForSmtp then serialises that tree through a filter chain into a sink stream, reporting
 * either the sink's own exception or a write failure. BodyText normalises line breaks before the
 * body is encoded. EnsureGMime must have run before any GMime call.
 */
#include "platform/mime/mime_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "platform/mime/content_types.h"
#include "platform/mime/gmime_handle.h"

namespace pw::mime {

// call_once makes concurrent first callers wait until g_mime_init has finished; later calls do
// nothing.
void EnsureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

namespace {

// Applied to subjects, names and addresses so a header value cannot hold a line break; "a\r\nb"
// becomes "a  b".
std::string OneLine(std::string text) {
  for (auto &c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string FileNamePart(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void AddMailboxes(InternetAddressList *list, const std::vector<Mailbox> &boxes) {
  for (const auto &box : boxes) {
    GPtr<InternetAddress> address(internet_address_mailbox_new(OneLine(box.name).c_str(), OneLine(box.address).c_str()));
    internet_address_list_add(list, address.get());
  }
}

// SMTP's limit (RFC 5321 4.5.3.1.6), CRLF not counted.
constexpr std::size_t kMaxLineOctets = 998;

// Lines are split at LF only and measured without it, so a CR before the LF counts. With a limit
// of 998, a 998-octet line passes and a 999-octet one returns true; empty text is one empty line
// and returns false.
bool HasLineLongerThan(const std::string &text, std::size_t limit) {
  const char *at = text.data();
  const char *const end = at + text.size();
  for (;;) {
    const void *newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    const char *lineEnd = newline ? static_cast<const char *>(newline) : end;
    if (static_cast<std::size_t>(lineEnd - at) > limit) return true;
    if (!newline) return false;
    at = lineEnd + 1;
  }
}

bool IsAscii(const std::string &text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  return true;
}

// The body part, its charset and encoding decided here in one pass: GMime's
// own choice (g_mime_text_part_set_text, then the best encoding) scans the
// text twice per e-mail, and looks at bytes, not at line lengths.
GPtr<GMimePart> TextPart(const std::string &text, bool forceQuotedPrintable) {
  GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  const bool ascii = IsAscii(text);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", ascii ? "us-ascii" : "utf-8");
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part.get()), content.get());
  // Quoted-printable when forced or when a line exceeds 998 octets, since it wraps long lines;
  // otherwise 7bit for ASCII text, and GMime's best 7-bit-safe encoding for anything else.
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_7BIT;
  if (forceQuotedPrintable || HasLineLongerThan(text, kMaxLineOctets)) encoding = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
  else if (!ascii) encoding = g_mime_part_get_best_content_encoding(GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT);
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), encoding);
  // release moves the only reference into a GPtr of the base type, so returning does not unref the
  // part.
  return GPtr<GMimePart>(GMIME_PART(part.release()));
}

bool IsHostName(const std::string &name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  return true;
}

// The domain of the Message-Id: the sender's when it is a plain host name,
// else this host's name. (GMime's own fallback appends the NIS domain,
// "(none)" on most machines, which makes the id malformed.)
std::string MessageIdDomain(const std::string &address) {
  const std::size_t at = address.rfind('@');
  if (at != std::string::npos && IsHostName(address.substr(at + 1))) return address.substr(at + 1);
  char host[256] = {};
  // The zeroed buffer and the byte withheld from gethostname keep the name NUL-terminated; a name
  // holding characters like "_" falls through to "localhost".
  if (gethostname(host, sizeof host - 1) == 0 && IsHostName(host)) return host;
  return "localhost";
}

GPtr<GMimePart> AttachmentPart(const std::string &path) {
  // Opened at compose time so an unreadable file throws before anything is written; the errno text
  // ends the message.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("could not read the attachment " + path + ": " + std::strerror(errno));
  GPtr<GMimeStream> stream(g_mime_stream_fs_new(fd));  // owns fd from here
  GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  GPtr<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
  GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, ContentTypeFor(path).c_str()));
  // When the looked-up type does not parse, the part keeps application/octet-stream.
  if (type) g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
  g_mime_part_set_content(part.get(), content.get());
  g_mime_part_set_filename(part.get(), FileNamePart(path).c_str());
  g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  return part;
}

GPtr<GMimeMessage> Compose(const MimeMessage &m) {
  GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  AddMailboxes(g_mime_message_get_from(message.get()), {m.from});
  AddMailboxes(g_mime_message_get_to(message.get()), m.to);
  AddMailboxes(g_mime_message_get_cc(message.get()), m.cc);
  g_mime_message_set_subject(message.get(), OneLine(m.subject).c_str(), "utf-8");
  // A given time is shown in local time; the GDateTime is released once the message has the date.
  GDateTime *date = m.date ? g_date_time_new_from_unix_local(*m.date) : g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), date);
  g_date_time_unref(date);
  const std::string domain = MessageIdDomain(m.from.address);
  char *id = g_mime_utils_generate_message_id(domain.c_str());
  g_mime_message_set_message_id(message.get(), id);
  g_free(id);

  const std::string body = BodyText(m.bodyLines);
  // Without attachments the body is the whole message and uses quoted-printable only when needed;
  // with attachments it always does.
  if (m.attachments.empty()) {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(TextPart(body, false).get()));
    return message;
  }
  GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  if (m.boundary) g_mime_multipart_set_boundary(mixed.get(), m.boundary->c_str());
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(TextPart(body, true).get()));
  // Parts go in order: the body, then the attachments as listed. If one cannot be opened the
  // exception propagates and the GPtrs release everything built so far.
  for (const auto &path : m.attachments) g_mime_multipart_add(mixed.get(), GMIME_OBJECT(AttachmentPart(path).get()));
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  return message;
}

}  // namespace

std::string BodyText(const std::vector<std::string> &bodyLines) {
  std::size_t size = 0;
  for (const auto &line : bodyLines) size += line.size() + 1;
  std::string text;
  text.reserve(size);
  bool afterCr = false;  // a CR already made the line break an LF would make
  const auto add = [&](std::string_view piece) {
    // Runs without a CR go over whole; each CR becomes LF, eating an LF after it.
    while (!piece.empty()) {
      if (afterCr && piece.front() == '\n') piece.remove_prefix(1);
      afterCr = false;
      const std::size_t cr = piece.find('\r');
      text.append(piece.substr(0, cr));
      if (cr == std::string_view::npos) return;
      text += '\n';
      afterCr = true;
      piece.remove_prefix(cr + 1);
    }
  };
  // Example: lines {"a\r\nb", "x\r"} give "a\nb\nx\n": the CR becomes LF and eats the following
  // LF, and the join LF after "x\r" is eaten the same way.
  for (const auto &line : bodyLines) {
    add(line);
    add("\n");
  }
  return text;
}

struct PreparedMessage::Composed {
  GPtr<GMimeMessage> message;
};

PreparedMessage::PreparedMessage(const MimeMessage &message) {
  EnsureGMime();
  composed_ = std::make_unique<Composed>(Composed{Compose(message)});
}

PreparedMessage::~PreparedMessage() = default;

void PreparedMessage::WriteForSmtp(const ChunkSink &sink) const {
  std::exception_ptr failure;
  // Data path: message, then the filter stream (CRLF conversion, then dot-stuffing), then the sink
  // stream, then sink; failure receives whatever the sink throws.
  GPtr<GMimeStream> out(NewSinkStream(&sink, &failure));
  GPtr<GMimeStream> filtered(g_mime_stream_filter_new(out.get()));
  GPtr<GMimeFilter> crlf(g_mime_filter_unix2dos_new(TRUE));
  GPtr<GMimeFilter> dots(g_mime_filter_smtp_data_new());
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), crlf.get());
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), dots.get());

  GMimeFormatOptions *options = g_mime_format_options_clone(nullptr);
  // GMime emits bare LF, so the unix2dos filter is the one place each CRLF is made.
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_UNIX);
  const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(composed_->message.get()), options, filtered.get());
  g_mime_format_options_free(options);
  const bool flushed = written >= 0 && g_mime_stream_flush(filtered.get()) == 0;
  // A throwing sink also makes the write fail, so its own exception is raised in preference to the
  // generic error.
  if (failure) std::rethrow_exception(failure);
  if (!flushed) throw std::runtime_error("could not write the message (an attachment could not be read)");
}

}  // namespace pw::mime
