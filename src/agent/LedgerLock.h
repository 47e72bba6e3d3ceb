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
    // The lock file could not be made, used or locked.
    failed,
  };

  // The process that holds a taken lock.
  struct Holder {
    qint64 pid = 0;
    // Its command name.
    QString name;
    // Whether it runs this program: another agent of this user.
    bool isAgent = false;
    // Whether it was started with a runtime folder other than this
    // process's (its XDG_RUNTIME_DIR), as far as the system tells.
    bool hasOtherRuntimeFolder = false;
  };

  // Takes the lock of `ledgerFile`, making its folder when missing.
  explicit LedgerLock(const QString& ledgerFile);

  Claim claim() const;
  const QString& path() const { return path_; }
  // Who holds the lock, when it is taken and the system tells: the process
  // the kernel names as having taken it, if that one is alive and still has
  // the lock file open (it may have handed the lock to a child and let go).
  std::optional<Holder> holder() const;
  // What is wrong with the lock file, when the lock failed.
  QString failure() const { return lock_.failure(); }

 private:
  QString path_;
  FileLock lock_;
};

}  // namespace sendora
