#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <stop_token>

namespace sendora {

// A source of time and of waits measured on it.
class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since an arbitrary start; never goes backwards.
  virtual double now() const = 0;
  // Waits `seconds` on this clock; throws Cancelled as soon as `token` is stopped.
  virtual QCoro::Task<void> sleep(double seconds, std::stop_token token) = 0;
};

// The injected forms in which services hold a clock.
using NowFunction = std::function<double()>;
using SleepFunction = std::function<QCoro::Task<void>(double, std::stop_token)>;

NowFunction nowOf(Clock& clock);
SleepFunction sleepOf(Clock& clock);

}  // namespace sendora
