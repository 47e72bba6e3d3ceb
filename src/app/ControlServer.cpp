#include "app/ControlServer.h"

#include <unistd.h>
#include <QLocalSocket>
#include <QPointer>

#include "support/Cancelled.h"
#include "support/TaskHandle.h"

namespace sendora {

// One client: collects request lines and answers them in turn. Goes with its
// socket; a request still being answered is cancelled then.
class ControlServer::Connection : public QObject {
 public:
  Connection(QLocalSocket* socket, Handler handler) : QObject(socket), socket_(socket), handler_(std::move(handler)) {
    connect(socket, &QLocalSocket::readyRead, this, &Connection::read);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    read();
  }

  ~Connection() override { task_.cancel(); }

 private:
  void read() {
    buffer_ += socket_->readAll();
    // Requests are a few bytes each: more than one long line waiting is no
    // client of ours, and must not grow without end.
    if (buffer_.size() > control::kMaxLineLength) {
      socket_->write(control::line(control::errorAnswer(kTooLong)));
      socket_->disconnectFromServer();
      buffer_.clear();
      return;
    }
    answerNext();
  }

  void answerNext() {
    const qsizetype end = buffer_.indexOf('\n');
    if (!task_.isFinished() || end < 0) return;
    const QByteArray request = buffer_.left(end);
    buffer_.remove(0, end + 1);
    const QPointer<Connection> self(this);
    task_ = TaskHandle::spawn([self, request, handler = handler_](std::stop_token token) -> QCoro::Task<void> {
      const QJsonObject answer = co_await answerFor(request, handler, token);
      if (!self) co_return;
      self->socket_->write(control::line(answer));
      // The answer to quit must leave before the event loop stops.
      self->socket_->flush();
      // The next request waits for this task to be seen as finished.
      QMetaObject::invokeMethod(
          self, [self] { self->answerNext(); }, Qt::QueuedConnection);
    });
  }

  static QCoro::Task<QJsonObject> answerFor(QByteArray request, Handler handler, std::stop_token token) {
    const std::optional<control::Command> command = control::parseRequest(request);
    if (!command) co_return control::errorAnswer(kMalformed);
    try {
      co_return co_await handler(*command, token);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      co_return control::errorAnswer(kFailed);
    }
  }

  QLocalSocket* socket_;
  Handler handler_;
  QByteArray buffer_;
  TaskHandle task_;
};

ControlServer::ControlServer(ControlEndpoint endpoint, Handler handler, QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint)), handler_(std::move(handler)), lock_(endpoint_.lockPath) {
  // Only a live process holds the lock; a dead agent's lock is taken over.
  lock_.setStaleLockTime(0);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &ControlServer::accept);
}

ControlServer::Claim ControlServer::claim() {
  if (!lock_.tryLock(0)) {
    return lock_.error() == QLockFile::LockFailedError ? Claim::taken : Claim::failed;
  }
  // Holding the lock, any socket file left is a dead agent's.
  QLocalServer::removeServer(endpoint_.socketPath);
  return server_.listen(endpoint_.socketPath) ? Claim::listening : Claim::failed;
}

void ControlServer::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    if (peerUser(socket->socketDescriptor()) != geteuid()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    new Connection(socket, handler_);
  }
}

}  // namespace sendora
