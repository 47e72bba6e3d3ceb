#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QLocalServer>
#include <QLockFile>
#include <functional>
#include <memory>
#include <stop_token>

#include "app/ControlEndpoint.h"
#include "app/ControlProtocol.h"

namespace sendora {

// The running agent's end of the control socket, and the proof that it is
// the only agent of this user: it listens only while it holds the user's
// lock. Connections from other users are closed unheard. Each connection's
// requests are answered one at a time, in order.
class ControlServer : public QObject {
 public:
  // Answers one request; the token stops when the asking connection goes.
  using Handler = std::function<QCoro::Task<QJsonObject>(control::Command command, std::stop_token token)>;

  enum class Claim { listening, taken, failed };

  ControlServer(ControlEndpoint endpoint, Handler handler, QObject* parent = nullptr);

  // Takes the lock and listens. `taken` when another agent of this user holds
  // the lock.
  Claim claim();

  static constexpr auto kMalformed = "Not a request this agent understands.";
  static constexpr auto kTooLong = "Request line too long.";
  static constexpr auto kFailed = "The agent could not answer.";

 private:
  class Connection;
  void accept();

  ControlEndpoint endpoint_;
  Handler handler_;
  QLockFile lock_;
  QLocalServer server_;
};

}  // namespace sendora
