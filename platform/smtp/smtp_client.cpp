#include "platform/smtp/smtp_client.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <initializer_list>
#include <optional>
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

// A reply for a person: the first line whole, then the texts of the others
// (an EHLO reply becomes its greeting and the list of extensions).
std::string Readable(const Reply &reply) {
  std::string text = reply.lines.empty() ? "" : reply.lines.front();
  for (std::size_t i = 1; i < reply.lines.size(); ++i)
    text += (i == 1 ? "; " : " ") + reply.lines[i].substr(std::min<std::size_t>(4, reply.lines[i].size()));
  return text;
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

void SmtpClient::Require(Operation operation) const {
  struct Rule {
    Operation operation;
    std::initializer_list<State> from;
  };
  // Where each operation may start. Where it leaves the client is in the
  // operation itself, always through Enter.
  static constexpr Rule kRules[] = {
      {Operation::Connect, {State::Disconnected}},
      {Operation::StartTls, {State::Clear}},
      {Operation::AuthLogin, {State::Secure}},
      {Operation::Send, {State::Clear, State::Secure, State::Authenticated}},
  };
  for (const Rule &rule : kRules)
    if (rule.operation == operation)
      for (const State allowed : rule.from)
        if (allowed == state_) return;
  if (operation == Operation::Connect) throw SmtpError(Trouble::Local, "already connected to the mail server " + host_);
  if (state_ == State::Disconnected) throw SmtpError(Trouble::Local, "not connected to a mail server");
  if (operation == Operation::AuthLogin && state_ == State::Clear)
    throw SmtpError(Trouble::Local, "refusing to send credentials to " + host_ + " over an unencrypted connection");
  if (operation == Operation::AuthLogin) throw SmtpError(Trouble::Local, "already logged in to " + host_);
  throw SmtpError(Trouble::Local, "the connection to " + host_ + " is already encrypted");
}

void SmtpClient::Enter(State state) {
  state_ = state;
  if (state == State::Disconnected) {
    connection_.reset();
    extensions_.clear();
    authMechanisms_.clear();
  }
}

SmtpClient::State SmtpClient::Introduced() const { return connection_->IsTls() ? State::Secure : State::Clear; }

void SmtpClient::Connect(const std::string &host, uint16_t port, TlsMode mode, const Timeouts &timeouts) {
  Require(Operation::Connect);
  host_ = host;
  connection_ = std::make_unique<Connection>(host, port, timeouts);
  try {
    if (mode == TlsMode::Implicit) {
      connection_->StartTls();
      Tell("TLS", connection_->TlsDescription());
    }
    const Reply greeting = ReadReply();
    Tell("greeting", Readable(greeting));
    Expect(greeting, false);
    Hello();
  } catch (...) {
    Disconnect();
    throw;
  }
  Enter(Introduced());
}

void SmtpClient::Hello() {
  extensions_.clear();
  authMechanisms_.clear();
  Reply reply = Exchange("EHLO " + LocalHostName());
  // Only a server that does not know EHLO gets HELO; a 4xx (421: closing)
  // is an answer of its own and ends the conversation.
  if (reply.IsPermanentFailure()) {
    Expect(Exchange("HELO " + LocalHostName()), false);
    return;
  }
  Expect(reply, false);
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
}

void SmtpClient::StartTls() {
  Require(Operation::StartTls);
  if (!Offers("STARTTLS")) throw SmtpError(Trouble::Unsupported, "the server " + host_ + " does not offer STARTTLS, so the connection cannot be encrypted");
  try {
    Expect(Exchange("STARTTLS"), false);
    connection_->StartTls();
    Tell("TLS", connection_->TlsDescription());
    Hello();
  } catch (...) {
    Disconnect();  // half-way to TLS there is no safe way back
    throw;
  }
  Enter(State::Secure);
}

void SmtpClient::AuthLogin(const std::string &user, const std::string &password) {
  Require(Operation::AuthLogin);
  if (!OffersAuth("LOGIN")) throw SmtpError(Trouble::Unsupported, "the server " + host_ + " does not offer AUTH LOGIN");
  try {
    Expect(Exchange("AUTH LOGIN"), true);
    Expect(Exchange(Base64(user), "(user name)"), true);
    Expect(Exchange(Base64(password), "(password)"), false);
  } catch (const SmtpReplyError &) {
    throw;  // refused: the connection itself is fine
  } catch (...) {
    Disconnect();
    throw;
  }
  Enter(State::Authenticated);
}

void SmtpClient::Send(const std::string &from, const std::vector<std::string> &recipients,
                      const MessageWriter &writeMessage) {
  if (recipients.empty()) throw SmtpError(Trouble::Local, "refusing to send: the e-mail has no recipient");
  Require(Operation::Send);
  Envelope envelope = WireEnvelope(from, recipients);
  // A server may take only so many recipients per transaction (452, RFC
  // 5321 4.5.3.1.10): the rest go in a further one on the same connection.
  while (!envelope.rcptTo.empty()) {
    std::size_t taken = 0;
    try {
      taken = Offers("PIPELINING") ? SendEnvelopePipelined(envelope) : SendEnvelopeInTurn(envelope);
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
      // RFC 5321 4.5.3.2.6: at least 10 minutes for the reply to the end of
      // data. A server may still be accepting the e-mail; giving up sooner
      // would send it again on the next run.
      Expect(ReadReply(Connection::DeadlineAfter(std::max(kDataEndWait, connection_->ReplyAllowed()))), false);
    } catch (const SmtpReplyError &) {
      throw;  // refused after the whole message: the transaction is over, the connection fine
    } catch (...) {
      Disconnect();  // a half-sent message cannot be taken back: end the connection
      throw;
    }
    envelope.rcptTo.erase(envelope.rcptTo.begin(), envelope.rcptTo.begin() + static_cast<std::ptrdiff_t>(taken));
  }
}

namespace {

bool IsTooManyRecipients(const Reply &reply) { return reply.code == 452; }

}  // namespace

SmtpClient::Envelope SmtpClient::WireEnvelope(const std::string &from, const std::vector<std::string> &recipients) const {
  Envelope envelope;
  bool smtpUtf8 = false;
  std::string needsIt;
  // Every address of every command passes here: the one place where one
  // that could smuggle a command onto the wire is refused.
  const auto wire = [&](const std::string &address) {
    if (const std::string problem = EnvelopeAddressProblem(address); !problem.empty())
      throw SmtpError(Trouble::Local, "refusing to send: " + problem);
    const EnvelopeAddress form = ToEnvelope(address);
    if (form.needsSmtpUtf8 && needsIt.empty()) needsIt = address;
    smtpUtf8 = smtpUtf8 || form.needsSmtpUtf8;
    return form.wire;
  };
  const std::string sender = wire(from);
  for (const auto &address : recipients) envelope.rcptTo.push_back("RCPT TO:<" + wire(address) + ">");
  // Never a mangled address: without SMTPUTF8 such an e-mail cannot go.
  if (smtpUtf8 && !Offers("SMTPUTF8"))
    throw SmtpError(Trouble::Local, "the address " + needsIt + " has a local part that is not ASCII, and the server " +
                                        host_ + " does not offer SMTPUTF8, so it cannot be sent");
  envelope.mailFrom = "MAIL FROM:<" + sender + ">" + (smtpUtf8 ? " SMTPUTF8" : "");
  return envelope;
}

std::size_t SmtpClient::SendEnvelopeInTurn(const Envelope &envelope) {
  Expect(Exchange(envelope.mailFrom), false);
  std::size_t taken = 0;
  for (const auto &command : envelope.rcptTo) {
    const Reply reply = Exchange(command);
    if (taken > 0 && IsTooManyRecipients(reply)) break;  // these wait for the next transaction
    Expect(reply, false);
    ++taken;
  }
  Expect(Exchange("DATA"), true);
  return taken;
}

// RFC 2920: the commands go out in one write and their replies come back in
// order, so an e-mail costs two round trips instead of four. DATA joins the
// batch only for a single recipient: then any refusal before it leaves no
// valid recipient, and a conforming server refuses DATA too. With several
// recipients one refusal would meet a 354 that cannot be taken back, so
// DATA waits for the envelope's replies, and a refused recipient still
// fails the whole e-mail.
std::size_t SmtpClient::SendEnvelopePipelined(Envelope &envelope) {
  const bool dataInBatch = envelope.rcptTo.size() == 1;
  std::string batch = envelope.mailFrom + "\r\n";
  for (const auto &command : envelope.rcptTo) batch += command + "\r\n";
  if (dataInBatch) batch += "DATA\r\n";
  connection_->Write(batch);
  std::optional<Reply> refusal;
  const Reply mail = ReadReply();
  if (!mail.IsPositiveCompletion()) refusal = mail;
  // Accepted recipients first, those told "452 too many" after them, for
  // the next transaction; any other refusal fails the e-mail as before.
  std::vector<std::string> accepted, deferred;
  std::optional<Reply> tooMany;
  for (const auto &command : envelope.rcptTo) {
    Reply reply = ReadReply();
    if (reply.IsPositiveCompletion()) {
      accepted.push_back(command);
    } else if (IsTooManyRecipients(reply)) {
      deferred.push_back(command);
      if (!tooMany) tooMany = std::move(reply);
    } else if (!refusal) {
      refusal = std::move(reply);
    }
  }
  if (!refusal && accepted.empty() && tooMany) refusal = tooMany;
  if (!dataInBatch) {
    if (refusal) throw SmtpReplyError(*refusal);
    Expect(Exchange("DATA"), true);
    envelope.rcptTo = accepted;
    envelope.rcptTo.insert(envelope.rcptTo.end(), deferred.begin(), deferred.end());
    return accepted.size();
  }
  const Reply data = ReadReply();
  if (refusal && data.IsPositiveIntermediate()) {
    // A server that opened DATA with no valid recipient: ending it would
    // still deliver something somewhere, so end the connection instead.
    Disconnect();
  }
  if (refusal) throw SmtpReplyError(*refusal);
  Expect(data, true);
  return 1;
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

void SmtpClient::Disconnect() { Enter(State::Disconnected); }

void SmtpClient::ResetQuietly() {
  try {
    Expect(Exchange("RSET"), false);
  } catch (const std::exception &) {
    Disconnect();
  }
}

Reply SmtpClient::ReadReply() { return ReadReply(connection_->ReplyDeadline()); }

Reply SmtpClient::ReadReply(Connection::Deadline deadline) {
  ReplyReader reader(host_);
  while (!reader.Add(connection_->ReadLine(deadline))) {
  }
  return reader.Result();
}

Reply SmtpClient::Exchange(const std::string &line, const char *label) {
  if (!connection_) throw SmtpError(Trouble::Local, "not connected to a mail server");
  connection_->Write(line + "\r\n");
  Reply reply = ReadReply();
  if (observer_) observer_(label ? label : line.substr(0, line.find(' ')), Readable(reply));
  return reply;
}

void SmtpClient::ProbeRecipient(const std::string &from, const std::string &recipient) {
  Require(Operation::Send);
  const Envelope envelope = WireEnvelope(from, {recipient});
  try {
    Expect(Exchange(envelope.mailFrom), false);
    Expect(Exchange(envelope.rcptTo.front()), false);
  } catch (const SmtpReplyError &) {
    ResetQuietly();
    throw;
  } catch (...) {
    Disconnect();
    throw;
  }
  ResetQuietly();
}

void SmtpClient::Expect(const Reply &reply, bool positiveIntermediate) {
  const bool ok = positiveIntermediate ? reply.IsPositiveIntermediate() : reply.IsPositiveCompletion();
  if (!ok) throw SmtpReplyError(reply);
}

}  // namespace pw::smtp
