/*
 * Keeps a lock file in the directory of the ledger, so that agents using the same ledger find each
 * other. The instance that gets the lock writes its process id into the file, and one that finds
 * it taken can read that id through holder().
 */
#include "agent/LedgerLock.h"

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <cstring>

namespace sendora {
namespace {

constexpr auto kLockName = "agent.lock";
constexpr int kLongestPid = 32;

LedgerLock::Claim claimOf(FileLock::State state) {
  switch (state) {
    case FileLock::State::held:
      return LedgerLock::Claim::held;
    case FileLock::State::busy:
      return LedgerLock::Claim::taken;
    case FileLock::State::unavailable:
      break;
  }
  return LedgerLock::Claim::failed;
}

}  // namespace

LedgerLock::LedgerLock(const QString& ledgerFile)
    : path_(QFileInfo(ledgerFile).dir().filePath(kLockName)), lock_(path_) {
  if (claim() != Claim::held) return;
  // The file is emptied before the write: 42 written over 12345 would otherwise leave stray digits
  // behind.
  const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  // Only for the message a second agent shows: a lock whose id could not be written still holds.
  if (::ftruncate(lock_.descriptor(), 0) == 0) posixfile::writeAll(lock_.descriptor(), pid);
}

LedgerLock::Claim LedgerLock::claim() const { return claimOf(lock_.state()); }

std::optional<qint64> LedgerLock::holder() const {
  if (claim() != Claim::taken) return std::nullopt;
  char text[kLongestPid] = {};
  const ssize_t count = ::pread(lock_.descriptor(), text, sizeof text - 1, 0);
  bool isNumber = false;
  // An empty or unreadable file, or text that is not a positive number, gives no holder.
  const qint64 pid = count > 0 ? QByteArray(text, static_cast<int>(count)).trimmed().toLongLong(&isNumber) : 0;
  if (!isNumber || pid <= 0) return std::nullopt;
  return pid;
}

QString LedgerLock::failure() const { return QString::fromLocal8Bit(std::strerror(lock_.error())); }

}  // namespace sendora
