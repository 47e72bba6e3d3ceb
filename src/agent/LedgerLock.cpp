#include "agent/LedgerLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/PosixFile.h"

namespace sendora {
namespace {

constexpr auto kLockName = "agent.lock";
constexpr mode_t kOwnerOnly = 0600;
constexpr int kLongestPid = 32;

}  // namespace

LedgerLock::LedgerLock(const QString& ledgerFile) : path_(QFileInfo(ledgerFile).dir().filePath(kLockName)) {
  std::error_code folderError;
  std::filesystem::create_directories(posixfile::pathOf(QFileInfo(path_).absolutePath()), folderError);
  fd_ =
      ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kOwnerOnly);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno;
    claim_ = error_ == EWOULDBLOCK ? Claim::taken : Claim::failed;
    return;
  }
  claim_ = Claim::held;
  const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  // Only for the message a second agent shows: a lock whose id could not be written still holds.
  if (::ftruncate(fd_, 0) == 0) posixfile::writeAll(fd_, pid);
}

LedgerLock::~LedgerLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<qint64> LedgerLock::holder() const {
  if (claim_ != Claim::taken) return std::nullopt;
  char text[kLongestPid] = {};
  const ssize_t count = ::pread(fd_, text, sizeof text - 1, 0);
  bool isNumber = false;
  const qint64 pid = count > 0 ? QByteArray(text, static_cast<int>(count)).trimmed().toLongLong(&isNumber) : 0;
  if (!isNumber || pid <= 0) return std::nullopt;
  return pid;
}

QString LedgerLock::failure() const { return QString::fromLocal8Bit(std::strerror(error_)); }

}  // namespace sendora
