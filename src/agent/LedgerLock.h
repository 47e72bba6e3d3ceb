#pragma once

#include <QString>
#include <optional>

#include "support/FileLock.h"

namespace sendora {

// The one-agent lock on what an agent owns: a lock file beside the ledger,
// held with flock for as long as this object lives. The control socket's
// lock lives in the runtime folder, and a second agent started with another
// runtime folder (su, sudo -u, an ssh session) would otherwise print the
// same jobs over the same ledger.
class LedgerLock {
 public:
  enum class Claim {
    held,
    // Another process holds it.
    taken,
    // The lock file could not be made or locked.
    failed,
  };

  // Takes the lock of `ledgerFile`, making its folder when missing; writes
  // this process's id into the lock file once it holds it.
  explicit LedgerLock(const QString& ledgerFile);

  Claim claim() const;
  const QString& path() const { return path_; }
  // The process id the holder wrote, when taken and it says.
  std::optional<qint64> holder() const;
  // The system's words for why the lock failed.
  QString failure() const;

 private:
  QString path_;
  FileLock lock_;
};

}  // namespace sendora
