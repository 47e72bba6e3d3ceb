#pragma once

#include <QString>
#include <chrono>

#include "support/PosixFile.h"

namespace sendora {

// An advisory lock (flock) on a lock file of its own, made 0600 with its
// folder when missing and held for as long as this object lives. The file
// is never followed through a link nor inherited by a child; closing it,
// or the end of the process, lets go of the lock.
class FileLock {
 public:
  enum class State {
    held,
    // Another process holds it.
    busy,
    // The lock file could not be made or locked.
    unavailable,
  };

  // Waits up to `patience` for another holder to let go.
  explicit FileLock(const QString& path, std::chrono::milliseconds patience = std::chrono::milliseconds(0));

  State state() const { return state_; }
  // The errno of a lock that is not held.
  int error() const { return error_; }
  // The lock file, open for reading and writing unless unavailable.
  int descriptor() const { return descriptor_.get(); }

 private:
  posixfile::Descriptor descriptor_;
  State state_ = State::unavailable;
  int error_ = 0;
};

}  // namespace sendora
