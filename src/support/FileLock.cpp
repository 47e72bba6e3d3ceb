#include "support/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "support/Cancelled.h"

namespace sendora {
namespace {

constexpr mode_t kUserOnly = 0600;
// Short against a holder that takes the lock for one read and one write,
// long enough that a wait of seconds costs next to nothing.
constexpr double kRetrySeconds = 0.02;
constexpr auto kOtherOwner = "it belongs to another user, %1";
// Every lock the kernel holds, one a line: "1: FLOCK  ADVISORY  WRITE 4711 fe:00:1234 0 EOF"; a
// waiter's line has "->" after the number.
constexpr auto kKernelLocks = "/proc/locks";
constexpr auto kFlock = "FLOCK";
constexpr int kLockKindField = 1;
constexpr int kPidField = 4;
constexpr int kFileField = 5;

int openLockFile(const QString& path) {
  std::error_code ignored;
  // A folder that could not be made shows up as a failed open below, so this error can be dropped.
  std::filesystem::create_directories(posixfile::pathOf(QFileInfo(path).absolutePath()), ignored);
  return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, kUserOnly);
}

// How /proc/locks names a file: device major and minor in hex, then the inode.
QByteArray kernelName(const struct stat& status) {
  return QByteArray::number(major(status.st_dev), 16).rightJustified(2, '0') + ':' +
         QByteArray::number(minor(status.st_dev), 16).rightJustified(2, '0') + ':' +
         QByteArray::number(static_cast<qulonglong>(status.st_ino));
}

}  // namespace

FileLock::FileLock(const QString& path) : descriptor_(openLockFile(path)) {
  struct stat status {};
  if (descriptor_.get() < 0 || ::fstat(descriptor_.get(), &status) != 0) {
    error_ = errno;
    return;
  }
  // A lock another user can hold for ever, or take away, guards nothing of ours.
  if (status.st_uid != ::geteuid()) {
    otherOwner_ = status.st_uid;
    return;
  }
  tryLocking();
}

QCoro::Task<FileLock> FileLock::wait(QString path, double patience, Clock& clock, std::stop_token token) {
  const double deadline = clock.now() + patience;
  FileLock lock(path);
  while (lock.state() == State::busy && clock.now() < deadline) {
    co_await clock.sleep(kRetrySeconds, token);
    lock.tryLocking();
  }
  co_return std::move(lock);
}

void FileLock::tryLocking() {
  int result = 0;
  do {
    result = ::flock(descriptor_.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  error_ = result == 0 ? 0 : errno;
  state_ = result == 0 ? State::held : error_ == EWOULDBLOCK ? State::busy : State::unavailable;
}

QString FileLock::failure() const {
  if (state_ != State::unavailable) return {};
  if (otherOwner_) return QString(kOtherOwner).arg(posixfile::userName(*otherOwner_));
  return posixfile::whatIsWrong(std::error_code(error_, std::generic_category()));
}

std::optional<qint64> FileLock::holder() const {
  struct stat status {};
  if (state_ != State::busy || ::fstat(descriptor_.get(), &status) != 0) return std::nullopt;
  QFile locks(kKernelLocks);
  if (!locks.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray file = kernelName(status);
  for (const QByteArray& line : locks.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() <= kFileField || fields[kLockKindField] != kFlock || fields[kFileField] != file) continue;
    bool isNumber = false;
    const qint64 pid = fields[kPidField].toLongLong(&isNumber);
    // A holder in another pid namespace reads as 0 or -1.
    if (isNumber && pid > 0) return pid;
  }
  return std::nullopt;
}

}  // namespace sendora
