#include "control/ControlClient.h"

#include <unistd.h>
#include <QJsonDocument>
#include <QLocalSocket>

namespace sendora {
namespace {

constexpr int kConnectMilliseconds = 2000;
// Linking answers once the service has named its approval page, which can
// take as long as the service keeps failing: no limit.
constexpr int kNoLimit = -1;

// Only an agent that is surely not there lets a command act in its place.
ControlClient::Outcome unanswered(QLocalSocket::LocalSocketError error) {
  switch (error) {
    case QLocalSocket::ServerNotFoundError:
    case QLocalSocket::ConnectionRefusedError:
      return ControlClient::Outcome::notRunning;
    case QLocalSocket::SocketAccessError:
      return ControlClient::Outcome::refused;
    default:
      return ControlClient::Outcome::busy;
  }
}

std::optional<QByteArray> readLine(QLocalSocket& socket) {
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kNoLimit)) return std::nullopt;
  }
  return socket.readLine();
}

}  // namespace

ControlClient::Reply ControlClient::ask(const ControlEndpoint& endpoint, const control::Request& request, Until until) {
  QLocalSocket socket;
  socket.connectToServer(endpoint.socketPath);
  if (!socket.waitForConnected(kConnectMilliseconds)) return {unanswered(socket.error()), {}};
  const std::optional<uid_t> listener = peerUser(socket.socketDescriptor());
  if (!listener || !isExpectedAgent(*listener, endpoint.scope)) return {Outcome::foreign, {}};
  socket.write(control::requestLine(request));
  if (!socket.waitForBytesWritten(kConnectMilliseconds)) return {Outcome::busy, {}};
  const std::optional<QByteArray> line = readLine(socket);
  if (!line) return {Outcome::busy, {}};
  const QJsonDocument answer = QJsonDocument::fromJson(*line);
  if (until == Until::agentEnded && socket.state() == QLocalSocket::ConnectedState) {
    socket.waitForDisconnected(kNoLimit);
  }
  return {Outcome::answered, answer.object()};
}

}  // namespace sendora
