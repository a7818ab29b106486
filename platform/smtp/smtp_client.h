// Our SMTP client (RFC 5321), with STARTTLS (RFC 3207), implicit TLS
// (RFC 8314) and SASL LOGIN. Blocking, one conversation at a time; every wait
// is bounded by the time-outs given to Connect.
//
// The conversation moves through State, changed only in SetState. Every
// failure raises SmtpError (SmtpReplyError carries the server's reply line).
// Credentials are never sent over a connection that is not TLS, and an
// envelope address holding CR, LF, "<" or ">" is refused before anything is
// sent, since it could smuggle commands onto the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <string>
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
  enum class State { Disconnected, Greeted, Ready, Authenticated };

  SmtpClient() = default;
  ~SmtpClient() = default;  // closes without QUIT; call Quit for a polite end
  SmtpClient(const SmtpClient &) = delete;
  SmtpClient &operator=(const SmtpClient &) = delete;

  // Opens the connection (TLS first in implicit mode), reads the greeting
  // and introduces us with EHLO (HELO when EHLO is refused).
  void Connect(const std::string &host, uint16_t port, TlsMode mode, const Timeouts &timeouts);
  // STARTTLS, the handshake and EHLO again; raises when not offered or refused.
  void StartTls();
  // SASL LOGIN; raises when the server offers no LOGIN or refuses the login.
  void AuthLogin(const std::string &user, const std::string &password);
  // One mail transaction. `writeMessage` writes the message (already
  // dot-stuffed, CRLF lines) to the sink it is given. A refusal raises the
  // server's reply after resetting the transaction, so the connection can
  // carry the next message; a lost connection or an unfinished message ends
  // the connection (Connected() is then false).
  void Send(const std::string &from, const std::vector<std::string> &recipients,
            const MessageWriter &writeMessage);
  // QUIT, then close; never raises.
  void Quit();
  // Close without notice to the server.
  void Disconnect();

  bool Connected() const { return connection_ != nullptr; }
  bool IsTls() const { return connection_ && connection_->IsTls(); }
  State CurrentState() const { return state_; }
  bool Offers(const std::string &extension) const { return extensions_.count(extension) > 0; }
  bool OffersAuth(const std::string &mechanism) const { return authMechanisms_.count(mechanism) > 0; }

 private:
  void SetState(State state) { state_ = state; }
  Reply ReadReply();
  // Sends one command line and reads its reply.
  Reply Exchange(const std::string &line);
  // Raises the reply as SmtpReplyError unless it is of the expected class.
  static void Expect(const Reply &reply, bool positiveIntermediate);
  void Hello();
  void ResetQuietly();

  std::string host_;
  std::unique_ptr<Connection> connection_;
  State state_ = State::Disconnected;
  std::set<std::string> extensions_;
  std::set<std::string> authMechanisms_;
};

}  // namespace pw::smtp
