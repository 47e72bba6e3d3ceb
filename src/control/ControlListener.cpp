#include "control/ControlListener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sendora {
namespace {

using namespace std::chrono_literals;

constexpr int kBacklog = 64;
constexpr std::chrono::milliseconds kFirstPause = 50ms;
constexpr std::chrono::milliseconds kLongestPause = 1s;

// Errors that leave the listening socket as it was: the connection is still
// waiting in the backlog, or it went again before it was taken.
bool isPassing(int error) { return error == EINTR || error == ECONNABORTED || error == EPROTO; }

// Errors of a socket that can take nothing more, ever.
bool isBroken(int error) { return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP; }

}  // namespace

ControlListener::ControlListener(Accepted accepted, Trouble trouble, QObject* parent)
    : QObject(parent), accepted_(std::move(accepted)), trouble_(std::move(trouble)), nextPause_(kFirstPause) {
  retryTimer_.setSingleShot(true);
  connect(&retryTimer_, &QTimer::timeout, this, &ControlListener::retry);
}

ControlListener::~ControlListener() {
  close();
  if (!path_.isEmpty()) ::unlink(QFile::encodeName(path_).constData());
}

bool ControlListener::listen(const QString& path, mode_t mode) {
  path_ = path;
  mode_ = mode;
  return open();
}

// Bound, given its mode and only then listening, so that nobody else ever
// connects; the folder it lives in keeps others out besides.
bool ControlListener::open() {
  const QByteArray path = QFile::encodeName(path_);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.constData(), path.size());
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return false;
  ::unlink(path.constData());
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.constData(), mode_) != 0 || ::listen(descriptor, kBacklog) != 0) {
    ::close(descriptor);
    return false;
  }
  descriptor_ = descriptor;
  notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &ControlListener::acceptPending);
  return true;
}

SENDORA_NO_VPTR_CHECK void ControlListener::close() {
  notifier_.reset();
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

void ControlListener::acceptPending() {
  for (;;) {
    const int connection = ::accept4(descriptor_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection >= 0) {
      nextPause_ = kFirstPause;
      accepted_(connection);
      continue;
    }
    const int error = errno;
    if (isPassing(error)) continue;
    // Every waiting client taken: the trouble, if any, is over.
    if (error == EAGAIN || error == EWOULDBLOCK) {
      told_ = false;
      return;
    }
    return pause(error);
  }
}

// A connection that cannot be taken stays in the backlog and keeps the socket
// readable: without a pause the loop would spin on it.
SENDORA_NO_VPTR_CHECK void ControlListener::pause(int error) {
  if (notifier_) notifier_->setEnabled(false);
  if (isBroken(error)) close();
  if (!told_) trouble_(QString(kTrouble).arg(QString::fromLocal8Bit(std::strerror(error))));
  told_ = true;
  retryTimer_.start(nextPause_);
  nextPause_ = std::min(nextPause_ * 2, kLongestPause);
}

SENDORA_NO_VPTR_CHECK void ControlListener::retry() {
  if (descriptor_ < 0 && !open()) return pause(errno);
  notifier_->setEnabled(true);
  acceptPending();
}

}  // namespace sendora
