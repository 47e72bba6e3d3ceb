#include "agent/LedgerLock.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace sendora {
namespace {

constexpr auto kLockName = "agent.lock";
constexpr auto kOwnCommandName = "/proc/self/comm";
constexpr auto kCommandName = "/proc/%1/comm";
constexpr auto kDescriptors = "/proc/%1/fd";
constexpr auto kEnvironment = "/proc/%1/environ";
constexpr auto kRuntimeVariable = QByteArrayView("XDG_RUNTIME_DIR=");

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

bool isSameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether process `pid` has `file` open: each of its descriptors' links
// leads to the file it has open.
bool hasOpen(qint64 pid, const struct stat& file) {
  const QDir descriptors(QString(kDescriptors).arg(pid));
  const QStringList entries = descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
  return std::any_of(entries.begin(), entries.end(), [&](const QString& entry) {
    struct stat status {};
    return ::stat(QFile::encodeName(descriptors.filePath(entry)).constData(), &status) == 0 && isSameFile(status, file);
  });
}

// The runtime folder variable `process` ("self" or an id) was started with;
// none when unset or unreadable.
std::optional<QByteArray> startingRuntimeVariable(const QString& process) {
  QFile environment(QString(kEnvironment).arg(process));
  if (!environment.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& entry : environment.readAll().split('\0')) {
    if (entry.startsWith(kRuntimeVariable)) return entry.sliced(kRuntimeVariable.size());
  }
  return std::nullopt;
}

bool hasOtherRuntimeFolder(qint64 pid) {
  const std::optional<QByteArray> theirs = startingRuntimeVariable(QString::number(pid));
  const std::optional<QByteArray> ours = startingRuntimeVariable(QStringLiteral("self"));
  return theirs && ours != theirs;
}

}  // namespace

LedgerLock::LedgerLock(const QString& ledgerFile)
    : path_(QFileInfo(ledgerFile).dir().filePath(kLockName)), lock_(path_) {}

LedgerLock::Claim LedgerLock::claim() const { return claimOf(lock_.state()); }

// Told by the kernel rather than by the file: a process that is not an
// agent may hold the lock, with an ended agent's words still in the file.
std::optional<LedgerLock::Holder> LedgerLock::holder() const {
  const std::optional<qint64> pid = lock_.holder();
  struct stat file {};
  if (!pid || ::fstat(lock_.descriptor(), &file) != 0 || !hasOpen(*pid, file)) return std::nullopt;
  const QString name = commandNameIn(QString(kCommandName).arg(*pid));
  if (name.isEmpty()) return std::nullopt;
  return Holder{*pid, name, name == commandNameIn(kOwnCommandName), hasOtherRuntimeFolder(*pid)};
}

}  // namespace sendora
