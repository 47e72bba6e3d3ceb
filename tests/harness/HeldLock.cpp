#include "harness/HeldLock.h"

#include <QDir>
#include <QFileInfo>

namespace sendora::harness {
namespace {

constexpr int kPatienceMs = 20000;
constexpr auto kHeld = "held";

}  // namespace

HeldLock::HeldLock(const QString& path, const LockHolding& holding) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QStringList arguments{path};
  if (!holding.name.isEmpty()) arguments << "--name" << holding.name;
  if (holding.handsOver) arguments << "--hand-over";
  if (!holding.environment.isEmpty()) holder_.setProcessEnvironment(holding.environment);
  holder_.start(SENDORA_LOCK_HOLDER_EXECUTABLE, arguments);
  held_ = holder_.waitForStarted(kPatienceMs) && holder_.waitForReadyRead(kPatienceMs) &&
          holder_.readLine().trimmed() == kHeld;
}

HeldLock::~HeldLock() { release(); }

void HeldLock::release() {
  held_ = false;
  if (holder_.state() == QProcess::NotRunning) return;
  holder_.closeWriteChannel();
  if (holder_.waitForFinished(kPatienceMs)) return;
  holder_.kill();
  holder_.waitForFinished(kPatienceMs);
}

}  // namespace sendora::harness
