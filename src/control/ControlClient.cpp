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

std::optional<QByteArray> readLine(QLocalSocket& socket) {
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kNoLimit)) return std::nullopt;
  }
  return socket.readLine();
}

}  // namespace

ControlClient::Reply ControlClient::ask(const ControlEndpoint& endpoint, const control::Request& request) {
  QLocalSocket socket;
  socket.connectToServer(endpoint.socketPath);
  if (!socket.waitForConnected(kConnectMilliseconds)) {
    return {socket.error() == QLocalSocket::SocketAccessError ? Outcome::refused : Outcome::notRunning, {}};
  }
  const std::optional<uid_t> listener = peerUser(socket.socketDescriptor());
  if (!listener || !isExpectedAgent(*listener, endpoint.scope)) return {Outcome::foreign, {}};
  socket.write(control::requestLine(request));
  if (!socket.waitForBytesWritten(kConnectMilliseconds)) return {};
  const std::optional<QByteArray> line = readLine(socket);
  if (!line) return {};
  const QJsonDocument answer = QJsonDocument::fromJson(*line);
  if (request.command == control::Command::quit && socket.state() == QLocalSocket::ConnectedState) {
    socket.waitForDisconnected(kNoLimit);
  }
  return {Outcome::answered, answer.object()};
}

}  // namespace sendora
