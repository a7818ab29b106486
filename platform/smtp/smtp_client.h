// Our SMTP client (RFC 5321), with STARTTLS (RFC 3207), implicit TLS
// (RFC 8314), PIPELINING (RFC 2920) when offered, SMTPUTF8 (RFC 6531) for
// an address whose local part is not ASCII, and SASL LOGIN. A domain that
// is not ASCII goes out in its A-label form. Blocking, one conversation at a time; every
// reply must arrive whole within the reply time-out given to Connect.
//
// The conversation is a state machine: one table in smtp_client.cpp names
// the states each public operation may start from, each operation says
// below which state it leaves the client in, and an operation from any
// other state raises without touching the wire. So credentials go only over TLS
// (AuthLogin needs the Secure state), and a lost connection makes every later
// operation fail at once. Every failure raises SmtpError; SmtpReplyError
// carries the server's reply code, enhanced code and text. An envelope address
// holding CR, LF, "<" or ">" is refused before anything is sent, since it
// could smuggle commands onto the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/smtp/connection.h"
#include "platform/smtp/reply.h"

namespace pw::smtp {

enum class TlsMode { None, Explicit, Implicit };

// Where a message writer puts the message, chunk by chunk.
using ChunkSink = std::function<void(std::string_view chunk)>;
using MessageWriter = std::function<void(const ChunkSink &)>;

class SmtpClient {
 public:
  enum class State {
    Disconnected,
    Clear,          // greeted and introduced over a connection in clear
    Secure,         // greeted and introduced over TLS
    Authenticated,  // logged in, over TLS
  };

  SmtpClient() = default;
  ~SmtpClient() = default;  // closes without QUIT; call Quit for a polite end
  SmtpClient(const SmtpClient &) = delete;
  SmtpClient &operator=(const SmtpClient &) = delete;

  // Opens the connection (TLS first in implicit mode), reads the greeting
  // and introduces us with EHLO; HELO only when EHLO gets a permanent (5xx)
  // refusal. Disconnected -> Clear or Secure.
  void Connect(const std::string &host, uint16_t port, TlsMode mode, const Timeouts &timeouts);
  // STARTTLS, the handshake and EHLO again; raises when not offered or
  // refused. Clear -> Secure.
  void StartTls();
  // SASL LOGIN; raises when the server offers no LOGIN or refuses the login.
  // Secure -> Authenticated.
  void AuthLogin(const std::string &user, const std::string &password);
  // One mail transaction, in any connected state. `writeMessage` writes the
  // message (already dot-stuffed, CRLF lines) to the sink it is given; it
  // should only stream what was prepared before the call, since a failure
  // in the middle of DATA cannot be taken back. A refusal raises the
  // server's reply after resetting the transaction, so the connection can
  // carry the next message; a lost connection or an unfinished message ends
  // the connection (Disconnected).
  void Send(const std::string &from, const std::vector<std::string> &recipients,
            const MessageWriter &writeMessage);
  // QUIT, then close; never raises. Any state -> Disconnected.
  void Quit();
  // Close without notice to the server. Any state -> Disconnected.
  void Disconnect();

  // Told of every exchange as it completes: the command's verb ("greeting"
  // for the server's first words, "TLS" for a finished handshake, with its
  // description) and the reply's text. Credentials are never passed on.
  using Observer = std::function<void(const std::string &step, const std::string &said)>;
  void Observe(Observer observer) { observer_ = std::move(observer); }
  // MAIL FROM and RCPT TO, then RSET: whether the server would take an
  // e-mail for `recipient`, sending none. Raises the refusal.
  void ProbeRecipient(const std::string &from, const std::string &recipient);

  State CurrentState() const { return state_; }
  bool Connected() const { return state_ != State::Disconnected; }
  bool IsTls() const { return state_ == State::Secure || state_ == State::Authenticated; }
  bool Offers(const std::string &extension) const { return extensions_.count(extension) > 0; }
  bool OffersAuth(const std::string &mechanism) const { return authMechanisms_.count(mechanism) > 0; }

 private:
  enum class Operation { Connect, StartTls, AuthLogin, Send };

  // Raises unless the table lets `operation` start in the current state.
  void Require(Operation operation) const;
  // The only place the state changes.
  void Enter(State state);
  State Introduced() const;
  Reply ReadReply();
  Reply ReadReply(Connection::Deadline deadline);
  static constexpr std::chrono::milliseconds kDataEndWait{10 * 60 * 1000};
  // Sends one command line and reads its reply.
  // `label` names a secret line to the observer instead of its text.
  Reply Exchange(const std::string &line, const char *label = nullptr);
  void Tell(const std::string &step, const std::string &said) const {
    if (observer_) observer_(step, said);
  }
  // Raises the reply as SmtpReplyError unless it is of the expected class.
  static void Expect(const Reply &reply, bool positiveIntermediate);
  void Hello();
  // MAIL FROM (with SMTPUTF8 when an address needs it) and the RCPT TO
  // commands, addresses in their wire form.
  struct Envelope {
    std::string mailFrom;
    std::vector<std::string> rcptTo;
  };
  Envelope WireEnvelope(const std::string &from, const std::vector<std::string> &recipients) const;
  // Each opens one transaction up to DATA's 354 and returns how many of the
  // first recipients it took; the pipelined one also puts the recipients a
  // 452 kept back after those it took.
  std::size_t SendEnvelopeInTurn(const Envelope &envelope);
  std::size_t SendEnvelopePipelined(Envelope &envelope);
  void ResetQuietly();

  std::string host_;
  std::unique_ptr<Connection> connection_;
  State state_ = State::Disconnected;
  std::set<std::string> extensions_;
  std::set<std::string> authMechanisms_;
  Observer observer_;
};

}  // namespace pw::smtp
