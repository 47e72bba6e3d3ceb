#pragma once

#include <sys/types.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stop_token>

#include "support/Clock.h"
#include "support/PosixFile.h"

namespace sendora {

// An advisory lock (flock) on a lock file of its own, made 0600 with its
// folder when missing and held for as long as this object lives. The file
// is never followed through a link nor inherited by a child, and one that
// another user owns is not used; closing it, or the end of the process,
// lets go of the lock.
class FileLock {
 public:
  enum class State {
    held,
    // Another process holds it.
    busy,
    // The lock file could not be made, used or locked.
    unavailable,
  };

  // Tries once, without waiting.
  explicit FileLock(const QString& path);
  FileLock(FileLock&&) noexcept = default;

  // Tries until the lock is free or `patience` seconds have passed on
  // `clock`. Nothing blocks meanwhile: flock cannot tell when a holder lets
  // go, so the lock is tried again at short intervals on the event loop, and
  // never by a thread that would outlive its caller. Throws Cancelled as soon
  // as `token` is stopped.
  static QCoro::Task<FileLock> wait(QString path, double patience, Clock& clock, std::stop_token token);

  State state() const { return state_; }
  // The lock file, open for reading and writing unless unavailable.
  int descriptor() const { return descriptor_.get(); }
  // What is wrong with the lock file, as a clause ("it is a symbolic
  // link"); empty unless unavailable.
  QString failure() const;
  // The process that holds the lock, as the kernel names it; none when it
  // cannot tell, or the lock is not busy.
  std::optional<qint64> holder() const;

 private:
  void tryLocking();

  posixfile::Descriptor descriptor_;
  State state_ = State::unavailable;
  // The errno of a lock that is unavailable.
  int error_ = 0;
  // Who owns a lock file that is not this user's.
  std::optional<uid_t> otherOwner_;
};

}  // namespace sendora
