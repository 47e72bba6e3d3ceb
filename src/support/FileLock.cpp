/*
 * Takes an exclusive flock in the constructor, polling until it succeeds or the patience runs out,
 * and leaves the outcome in the state and errno that the accessors return.
 */
#include "support/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace sendora {
namespace {

constexpr mode_t kUserOnly = 0600;
constexpr int kPollMs = 10;

int openLockFile(const QString& path) {
  std::error_code ignored;
  // A folder that could not be made shows up as a failed open below, so this error can be dropped.
  std::filesystem::create_directories(posixfile::pathOf(QFileInfo(path).absolutePath()), ignored);
  return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, kUserOnly);
}

}  // namespace

FileLock::FileLock(const QString& path, std::chrono::milliseconds patience) : descriptor_(openLockFile(path)) {
  if (descriptor_.get() < 0) {
    error_ = errno;
    return;
  }
  const QDeadlineTimer deadline(patience);
  while (::flock(descriptor_.get(), LOCK_EX | LOCK_NB) != 0) {
    error_ = errno;
    // With a patience of 0 the deadline has already passed, so one refused attempt gives busy.
    if ((error_ != EWOULDBLOCK && error_ != EINTR) || deadline.hasExpired()) {
      state_ = error_ == EWOULDBLOCK ? State::busy : State::unavailable;
      return;
    }
    QThread::msleep(kPollMs);
  }
  error_ = 0;
  state_ = State::held;
}

}  // namespace sendora
