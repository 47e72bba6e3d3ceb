#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QLockFile>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "control/ControlEndpoint.h"
#include "control/ControlListener.h"
#include "control/ControlProtocol.h"

namespace sendora {

// The running agent's end of the control socket, and the proof that it is
// the only agent of this user: it listens only while it holds the user's
// lock. Connections from other users are closed unheard. Each connection's
// requests are answered one at a time, in order. Idle clients and too many
// clients are closed, so that none of them can keep the others out.
class ControlServer : public QObject {
 public:
  // Answers one request; the token stops when the asking connection goes.
  using Handler = std::function<QCoro::Task<QJsonObject>(control::Request request, std::stop_token token)>;

  struct Limits {
    // Connections open at once; a further one is closed unheard.
    int connections = 32;
    // Longest wait for a complete request line while no request is answered.
    std::chrono::milliseconds idle{5000};
  };

  enum class Claim { listening, taken, failed };

  // `handler` hears only the requests of `vocabulary`.
  ControlServer(ControlEndpoint endpoint, control::Vocabulary vocabulary, Handler handler, QObject* parent = nullptr);
  // `trouble` is told, once each time, when connections cannot be taken.
  ControlServer(ControlEndpoint endpoint, control::Vocabulary vocabulary, Handler handler, Limits limits,
                ControlListener::Trouble trouble, QObject* parent = nullptr);

  // Takes the lock and listens. `taken` when another agent of this user holds
  // the lock.
  Claim claim();

  // Answers a client has not taken, beyond which nothing more of its is
  // read: several of the largest status answers.
  static constexpr qint64 kMaxUnsentBytes = 256 * 1024;

  static constexpr auto kMalformed = "Not a request this agent understands.";
  static constexpr auto kTooLong = "Request line too long.";
  static constexpr auto kFailed = "The agent could not answer.";

 private:
  class Connection;
  void accept(int descriptor);

  ControlEndpoint endpoint_;
  // Who this process is, for the peer check.
  SocketPeer self_;
  control::Vocabulary vocabulary_;
  Handler handler_;
  Limits limits_;
  // Before the listener: the connections go with it, counting down.
  int connections_ = 0;
  QLockFile lock_;
  ControlListener listener_;
};

}  // namespace sendora
