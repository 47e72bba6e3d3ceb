#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QString>

namespace sendora::harness {

// A lock file held with flock by a process of its own, as another program
// of the user would hold it, until release() or the object goes; the
// holder is then ended and waited for.
class HeldLock {
 public:
  // Makes the file and its folder when missing; waits until the holder has
  // the lock.
  explicit HeldLock(const QString& path);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool isHeld() const { return held_; }
  // The holder's process id; its command name is "lock-holder".
  pid_t pid() const { return static_cast<pid_t>(holder_.processId()); }
  // Lets go of the lock: the holder ends.
  void release();

 private:
  QProcess holder_;
  bool held_ = false;
};

}  // namespace sendora::harness
