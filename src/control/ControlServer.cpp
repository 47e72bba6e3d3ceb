#include "control/ControlServer.h"

#include <unistd.h>
#include <QLocalSocket>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include "support/Cancelled.h"
#include "support/TaskHandle.h"

namespace sendora {
namespace {

void tellOnStandardError(const QString& message) { QTextStream(stderr) << message << Qt::endl; }

// Closes the connection at once; the socket, and what hangs on it, goes later.
SENDORA_NO_VPTR_CHECK void drop(QLocalSocket* socket) {
  socket->abort();
  socket->deleteLater();
}

}  // namespace

// One client: collects request lines and answers them in turn. Goes with its
// socket; a request still being answered is cancelled then. A client that
// has not sent a whole line within the idle limit, while nothing of its is
// being answered, is closed. So is one that leaves its answers unread: while
// they pile up, nothing more of its is read or answered, and if they are not
// taken within the idle limit, it goes.
class ControlServer::Connection : public QObject {
 public:
  SENDORA_NO_VPTR_CHECK Connection(QLocalSocket* socket, control::Vocabulary vocabulary, Handler handler,
                                   std::chrono::milliseconds idle, int& count)
      : QObject(socket),
        socket_(socket),
        vocabulary_(std::move(vocabulary)),
        handler_(std::move(handler)),
        count_(count) {
    ++count_;
    // What the client sent but the agent has not taken waits in the kernel's
    // buffer, not in the agent's.
    socket->setReadBufferSize(control::kMaxLineLength);
    connect(socket, &QLocalSocket::readyRead, this, &Connection::read);
    connect(socket, &QLocalSocket::bytesWritten, this, &Connection::drained);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    idle_.setSingleShot(true);
    idle_.setInterval(idle);
    connect(&idle_, &QTimer::timeout, this, [this] { drop(socket_); });
    idle_.start();
    read();
  }

  ~Connection() override {
    --count_;
    task_.cancel();
  }

 private:
  SENDORA_NO_VPTR_CHECK void read() {
    if (holdsBack()) return;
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

  SENDORA_NO_VPTR_CHECK void answerNext() {
    const qsizetype end = buffer_.indexOf('\n');
    if (!task_.isFinished() || holdsBack()) return;
    // A line sent bit by bit does not put the limit off.
    if (end < 0) {
      if (!idle_.isActive()) idle_.start();
      return;
    }
    idle_.stop();
    const QByteArray request = buffer_.left(end);
    buffer_.remove(0, end + 1);
    const QPointer<Connection> self(this);
    const std::optional<control::Request> parsed = control::parseRequest(request, vocabulary_);
    task_ = TaskHandle::spawn([self, parsed, handler = handler_](std::stop_token token) -> QCoro::Task<void> {
      const QJsonObject answer = co_await answerFor(parsed, handler, token);
      if (!self) co_return;
      self->socket_->write(control::line(answer));
      // The answer to quit must leave before the event loop stops.
      self->socket_->flush();
      // The next request waits for this task to be seen as finished.
      QMetaObject::invokeMethod(
          self, [self] { self->answerNext(); }, Qt::QueuedConnection);
    });
  }

  // Whether the answers waiting to be sent are too many to add to; the idle
  // limit then runs until they are taken.
  SENDORA_NO_VPTR_CHECK bool holdsBack() {
    if (socket_->bytesToWrite() <= kMaxUnsentBytes) return false;
    if (!isHeldBack_) idle_.start();
    isHeldBack_ = true;
    return true;
  }

  SENDORA_NO_VPTR_CHECK void drained() {
    if (!isHeldBack_ || socket_->bytesToWrite() > kMaxUnsentBytes) return;
    isHeldBack_ = false;
    idle_.stop();
    read();
  }

  static QCoro::Task<QJsonObject> answerFor(std::optional<control::Request> parsed, Handler handler,
                                            std::stop_token token) {
    if (!parsed) co_return control::errorAnswer(kMalformed);
    try {
      co_return co_await handler(*parsed, token);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      co_return control::errorAnswer(kFailed);
    }
  }

  QLocalSocket* socket_;
  control::Vocabulary vocabulary_;
  Handler handler_;
  int& count_;
  QTimer idle_;
  QByteArray buffer_;
  bool isHeldBack_ = false;
  TaskHandle task_;
};

ControlServer::ControlServer(ControlEndpoint endpoint, control::Vocabulary vocabulary, Handler handler, QObject* parent)
    : ControlServer(std::move(endpoint), std::move(vocabulary), std::move(handler), Limits(), tellOnStandardError,
                    parent) {}

ControlServer::ControlServer(ControlEndpoint endpoint, control::Vocabulary vocabulary, Handler handler, Limits limits,
                             ControlListener::Trouble trouble, QObject* parent)
    : QObject(parent),
      endpoint_(std::move(endpoint)),
      self_(SocketPeer::self()),
      vocabulary_(std::move(vocabulary)),
      handler_(std::move(handler)),
      limits_(limits),
      lock_(endpoint_.lockPath),
      listener_([this](int descriptor) { accept(descriptor); }, std::move(trouble)) {
  // Only a live process holds the lock; a dead agent's lock is taken over.
  lock_.setStaleLockTime(0);
}

ControlServer::Claim ControlServer::claim() {
  if (!lock_.tryLock(0)) {
    return lock_.error() == QLockFile::LockFailedError ? Claim::taken : Claim::failed;
  }
  // Holding the lock, any socket file left is a dead agent's.
  return listener_.listen(endpoint_.socketPath, endpoint_.socketMode()) ? Claim::listening : Claim::failed;
}

SENDORA_NO_VPTR_CHECK void ControlServer::accept(int descriptor) {
  auto* socket = new QLocalSocket(&listener_);
  if (!socket->setSocketDescriptor(descriptor)) {
    ::close(descriptor);
    socket->deleteLater();
    return;
  }
  const std::optional<SocketPeer> peer = peerOf(descriptor);
  if (!peer || !mayControl(*peer, self_, endpoint_.scope) || connections_ >= limits_.connections) return drop(socket);
  new Connection(socket, vocabulary_, handler_, limits_.idle, connections_);
}

}  // namespace sendora
