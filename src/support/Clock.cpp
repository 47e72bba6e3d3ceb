/*
 * Wraps a clock's calls in function objects; the clock must outlive them.
 */
#include "support/Clock.h"

namespace sendora {

NowFunction nowOf(Clock& clock) {
  return [&clock] { return clock.now(); };
}

SleepFunction sleepOf(Clock& clock) {
  return [&clock](double seconds, std::stop_token token) { return clock.sleep(seconds, token); };
}

}  // namespace sendora
