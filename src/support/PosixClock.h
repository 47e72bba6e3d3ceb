#pragma once

#include <ctime>

#include "support/Clock.h"

namespace sendora {

// A kernel clock; sleeps are timerfds watched by the event loop, with no
// tolerance added.
class PosixClock : public Clock {
 public:
  explicit PosixClock(clockid_t id);

  // CLOCK_BOOTTIME: keeps counting while the computer sleeps. All real waits use it.
  static PosixClock& continuous();
  // CLOCK_MONOTONIC: stands still while the computer sleeps. Measures print time limits.
  static PosixClock& awake();

  double now() const override;
  QCoro::Task<void> sleep(double seconds, std::stop_token token) override;

 private:
  clockid_t id_;
};

}  // namespace sendora
