#include "agent/LedgerLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sendora {
namespace {

constexpr auto kLockName = "agent.lock";
constexpr auto kOwnCommandName = "/proc/self/comm";
constexpr auto kCommandName = "/proc/%1/comm";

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

QString commandNameIn(const QString& file) {
  QFile name(file);
  return name.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(name.readAll()).trimmed() : QString();
}

}  // namespace

LedgerLock::LedgerLock(const QString& ledgerFile)
    : path_(QFileInfo(ledgerFile).dir().filePath(kLockName)), lock_(path_) {}

LedgerLock::Claim LedgerLock::claim() const { return claimOf(lock_.state()); }

// Told by the kernel rather than by the file: a process that is not an
// agent may hold the lock, with an ended agent's words still in the file.
std::optional<LedgerLock::Holder> LedgerLock::holder() const {
  const std::optional<qint64> pid = lock_.holder();
  if (!pid) return std::nullopt;
  const QString name = commandNameIn(QString(kCommandName).arg(*pid));
  if (name.isEmpty()) return std::nullopt;
  return Holder{*pid, name, name == commandNameIn(kOwnCommandName)};
}

}  // namespace sendora
