/*
 * Turns the raw bytes the test SMTP server received into a ParsedMail using GMime: the subject,
 * the From, To and Cc lists, the top-level content type, one ParsedPart for each leaf part, and
 * every header's name and value as sent. ParseMail drives the parse. Collect runs once for each
 * part, through g_mime_multipart_foreach or directly for a single-part body, and Decoded supplies
 * each part's content.
 */
#include "tests/support/mail_parser.h"

#include <stdexcept>

#include "platform/mime/gmime_handle.h"

namespace pw::test {

using mime::GPtr;

namespace {

std::string OrEmpty(const char *s) { return s ? s : ""; }

// Writing the data wrapper to a memory stream undoes the transfer encoding, so a base64 or
// quoted-printable part comes back as its content bytes. A part with no content gives "". The
// bytes are copied into the string while the stream is still held.
std::string Decoded(GMimePart *part) {
  GMimeDataWrapper *content = g_mime_part_get_content(part);
  if (!content) return {};
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, out.get());
  GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char *>(bytes->data), bytes->len);
}

void Collect(GMimeObject *parent, GMimeObject *part, gpointer data) {
  auto *parts = static_cast<std::vector<ParsedPart> *>(data);
  // Multiparts, which the foreach also visits, are skipped, so only leaf parts are recorded.
  if (!GMIME_IS_PART(part)) return;
  GMimeContentType *type = g_mime_object_get_content_type(part);
  ParsedPart parsed;
  parsed.contentType = OrEmpty(g_mime_content_type_get_media_type(type)) + "/" +
                       OrEmpty(g_mime_content_type_get_media_subtype(type));
  parsed.disposition = OrEmpty(g_mime_object_get_disposition(part));
  parsed.fileName = OrEmpty(g_mime_part_get_filename(GMIME_PART(part)));
  // The encoding name can be NULL, which becomes "" here.
  parsed.encoding = g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(GMIME_PART(part)))
                        ? g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(GMIME_PART(part)))
                        : "";
  parsed.decoded = Decoded(GMIME_PART(part));
  parts->push_back(std::move(parsed));
}

std::string List(InternetAddressList *list) {
  if (!list) return {};
  // FALSE asks for the addresses without RFC 2047 encoding, so non-ASCII names come back as text.
  // The caller owns the returned string and frees it with g_free.
  char *text = internet_address_list_to_string(list, nullptr, FALSE);
  std::string out = OrEmpty(text);
  g_free(text);
  return out;
}

}  // namespace

ParsedMail ParseMail(const std::string &data) {
  mime::EnsureGMime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.data(), data.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // Bytes that do not form a message throw here instead of giving an empty ParsedMail.
  if (!message) throw std::runtime_error("the received data is no message");
  ParsedMail mail;
  mail.subject = OrEmpty(g_mime_message_get_subject(message.get()));
  mail.from = List(g_mime_message_get_from(message.get()));
  mail.to = List(g_mime_message_get_to(message.get()));
  mail.cc = List(g_mime_message_get_cc(message.get()));
  GMimeObject *body = g_mime_message_get_mime_part(message.get());
  GMimeContentType *type = g_mime_object_get_content_type(body);
  mail.contentType = OrEmpty(g_mime_content_type_get_media_type(type)) + "/" +
                     OrEmpty(g_mime_content_type_get_media_subtype(type));
  if (GMIME_IS_MULTIPART(body)) g_mime_multipart_foreach(GMIME_MULTIPART(body), Collect, &mail.parts);
  else Collect(nullptr, body, &mail.parts);
  GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
  // Only the top-level message's headers are read, in order; headerNames keeps duplicates.
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
    const std::string name = g_mime_header_get_name(header);
    mail.headerNames.push_back(name);
    // As written, not as GMime would re-read it, so a malformed one shows.
    const std::string raw = OrEmpty(g_mime_header_get_raw_value(header));
    std::string value;
    // Dropping CR and LF unfolds a folded header: "a\r\n b" becomes "a b", and the trim below then
    // drops the space after the colon.
    for (const char c : raw)
      if (c != '\r' && c != '\n') value += c;
    value.erase(0, value.find_first_not_of(" \t"));
    // When a header occurs twice, the last occurrence wins.
    if (g_ascii_strcasecmp(name.c_str(), "Message-Id") == 0) mail.messageId = value;
    if (g_ascii_strcasecmp(name.c_str(), "Date") == 0) mail.date = value;
  }
  return mail;
}

}  // namespace pw::test
