#include "platform/smtp/smtp_client.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

#include "platform/smtp/envelope_address.h"
#include "platform/smtp/smtp_error.h"

namespace pw::smtp {

namespace {

std::string Upper(std::string s) {
  for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Base64(const std::string &text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string LocalHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
  return name;
}

// Buffers the message into large writes instead of one per GMime chunk.
class BufferedWriter {
 public:
  explicit BufferedWriter(Connection &connection) : connection_(connection) { buffer_.reserve(kSize); }
  void Write(std::string_view chunk) {
    if (buffer_.size() + chunk.size() > kSize) Flush();
    if (chunk.size() >= kSize) connection_.Write(chunk);
    else buffer_.append(chunk);
    if (!chunk.empty()) endsWithNewline_ = chunk.back() == '\n';
  }
  void Flush() {
    connection_.Write(buffer_);
    buffer_.clear();
  }
  bool EndsWithNewline() const { return endsWithNewline_; }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  Connection &connection_;
  std::string buffer_;
  bool endsWithNewline_ = true;
};

}  // namespace

void SmtpClient::Connect(const std::string &host, uint16_t port, TlsMode mode, const Timeouts &timeouts) {
  Disconnect();
  host_ = host;
  connection_ = std::make_unique<Connection>(host, port, timeouts);
  try {
    if (mode == TlsMode::Implicit) connection_->StartTls();
    Expect(ReadReply(), false);
    SetState(State::Greeted);
    Hello();
  } catch (...) {
    Disconnect();
    throw;
  }
}

void SmtpClient::Hello() {
  Reply reply = Exchange("EHLO " + LocalHostName());
  extensions_.clear();
  authMechanisms_.clear();
  if (!reply.IsPositiveCompletion()) {
    Expect(Exchange("HELO " + LocalHostName()), false);
    SetState(State::Ready);
    return;
  }
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    std::istringstream words(Upper(reply.lines[i].substr(std::min<std::size_t>(4, reply.lines[i].size()))));
    std::string keyword;
    words >> keyword;
    if (keyword.rfind("AUTH=", 0) == 0) {  // the old form some servers still send
      authMechanisms_.insert(keyword.substr(5));
      keyword = "AUTH";
    }
    extensions_.insert(keyword);
    if (keyword == "AUTH")
      for (std::string mechanism; words >> mechanism;) authMechanisms_.insert(mechanism);
  }
  SetState(State::Ready);
}

void SmtpClient::StartTls() {
  if (!Offers("STARTTLS")) throw SmtpError("the server " + host_ + " does not offer STARTTLS, so the connection cannot be encrypted");
  Expect(Exchange("STARTTLS"), false);
  connection_->StartTls();
  SetState(State::Greeted);
  Hello();
}

void SmtpClient::AuthLogin(const std::string &user, const std::string &password) {
  if (!IsTls()) throw SmtpError("refusing to send credentials to " + host_ + " over an unencrypted connection");
  if (!OffersAuth("LOGIN")) throw SmtpError("the server " + host_ + " does not offer AUTH LOGIN");
  Expect(Exchange("AUTH LOGIN"), true);
  Expect(Exchange(Base64(user)), true);
  Expect(Exchange(Base64(password)), false);
  SetState(State::Authenticated);
}

void SmtpClient::Send(const std::string &from, const std::vector<std::string> &recipients,
                      const MessageWriter &writeMessage) {
  for (const auto &address : recipients)
    if (const std::string problem = EnvelopeAddressProblem(address); !problem.empty())
      throw SmtpError("refusing to send: " + problem);
  if (const std::string problem = EnvelopeAddressProblem(from); !problem.empty())
    throw SmtpError("refusing to send: " + problem);
  if (recipients.empty()) throw SmtpError("refusing to send: the e-mail has no recipient");
  if (!Connected()) throw SmtpError("not connected to a mail server");
  try {
    Expect(Exchange("MAIL FROM:<" + from + ">"), false);
    for (const auto &address : recipients) Expect(Exchange("RCPT TO:<" + address + ">"), false);
    Expect(Exchange("DATA"), true);
  } catch (const SmtpReplyError &) {
    ResetQuietly();
    throw;
  } catch (...) {
    Disconnect();  // the conversation is lost; later sends fail at once
    throw;
  }
  try {
    BufferedWriter writer(*connection_);
    writeMessage([&writer](std::string_view chunk) { writer.Write(chunk); });
    writer.Write(writer.EndsWithNewline() ? ".\r\n" : "\r\n.\r\n");
    writer.Flush();
  } catch (...) {
    Disconnect();  // a half-sent message cannot be taken back: end the connection
    throw;
  }
  try {
    Expect(ReadReply(), false);
  } catch (const SmtpReplyError &) {
    throw;
  } catch (...) {
    Disconnect();
    throw;
  }
}

void SmtpClient::Quit() {
  if (!Connected()) return;
  try {
    Exchange("QUIT");
  } catch (const std::exception &) {
    // The server may already be gone; we were leaving anyway.
  }
  Disconnect();
}

void SmtpClient::Disconnect() {
  connection_.reset();
  SetState(State::Disconnected);
}

void SmtpClient::ResetQuietly() {
  try {
    Exchange("RSET");
  } catch (const std::exception &) {
    Disconnect();
  }
}

Reply SmtpClient::ReadReply() {
  Reply reply;
  for (;;) {
    std::string line = connection_->ReadLine();
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])))
      throw SmtpError("the server " + host_ + " sent something that is no SMTP reply: " + line.substr(0, 80));
    reply.code = std::stoi(line.substr(0, 3));
    const bool more = line.size() > 3 && line[3] == '-';
    reply.lines.push_back(std::move(line));
    if (!more) return reply;
    if (reply.lines.size() > 1000) throw SmtpError("the server " + host_ + " sent a reply of over 1000 lines");
  }
}

Reply SmtpClient::Exchange(const std::string &line) {
  if (!Connected()) throw SmtpError("not connected to a mail server");
  connection_->Write(line + "\r\n");
  return ReadReply();
}

void SmtpClient::Expect(const Reply &reply, bool positiveIntermediate) {
  const bool ok = positiveIntermediate ? reply.IsPositiveIntermediate() : reply.IsPositiveCompletion();
  if (!ok) throw SmtpReplyError(reply.code, reply.Text());
}

}  // namespace pw::smtp
