#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace sendora::harness {

// How a HeldLock's holder goes about it.
struct LockHolding {
  // What the holder calls itself once it holds the lock; "lock-holder" when empty.
  QString name;
  // A child of the holder keeps the lock, and the holder itself lets go
  // of its descriptor: the kernel still names the holder as the one that took it.
  bool handsOver = false;
  // The environment it starts with; this process's when empty.
  QProcessEnvironment environment;
};

// A lock file held with flock by a process of its own, as another program
// of the user would hold it, until release() or the object goes; the
// holder is then ended and waited for.
class HeldLock {
 public:
  // Makes the file and its folder when missing; waits until the holder has
  // the lock.
  explicit HeldLock(const QString& path, const LockHolding& holding = {});
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool isHeld() const { return held_; }
  // The holder's process id.
  pid_t pid() const { return static_cast<pid_t>(holder_.processId()); }
  // Lets go of the lock: the holder ends.
  void release();

 private:
  QProcess holder_;
  bool held_ = false;
};

}  // namespace sendora::harness
