/*
 * Reads a kernel clock and suspends coroutines on it. A sleep arms a one-shot timerfd on the same
 * clock that now() reads, lets a socket notifier watch it from the event loop, and resumes through
 * a Completion once the descriptor turns readable.
 */
#include "support/PosixClock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "support/Cancelled.h"
#include "support/Completion.h"

namespace sendora {
namespace {

// Beyond this a wait is as good as forever, and stays within time_t.
constexpr double kLongestSleep = 1e9;

class TimerFd {
 public:
  TimerFd(clockid_t clock, double seconds) : fd_(timerfd_create(clock, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
    const double clamped = std::min(seconds, kLongestSleep);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(clamped);
    // The fraction becomes nanoseconds: 2.25 gives 2 s and 250000000 ns.
    spec.it_value.tv_nsec = static_cast<long>((clamped - std::floor(clamped)) * 1e9);
    // An all-zero value would disarm the timer and the wait would not end, so a shorter wait
    // becomes 1 ns.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    if (timerfd_settime(fd_, 0, &spec, nullptr) != 0) {
      // The destructor does not run when the constructor throws, so the descriptor is closed by
      // hand, with errno saved first because close may overwrite it.
      const int error = errno;
      ::close(fd_);
      throw std::system_error(error, std::generic_category(), "timerfd_settime");
    }
  }
  ~TimerFd() { ::close(fd_); }
  TimerFd(const TimerFd&) = delete;
  TimerFd& operator=(const TimerFd&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

PosixClock::PosixClock(clockid_t id) : id_(id) {}

PosixClock& PosixClock::continuous() {
  static PosixClock clock(CLOCK_BOOTTIME);
  return clock;
}

PosixClock& PosixClock::awake() {
  static PosixClock clock(CLOCK_MONOTONIC);
  return clock;
}

double PosixClock::now() const {
  timespec time{};
  clock_gettime(id_, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

QCoro::Task<void> PosixClock::sleep(double seconds, std::stop_token token) {
  if (token.stop_requested()) throw Cancelled();
  // Written as a negation so that NaN returns at once too.
  if (!(seconds > 0)) co_return;
  const TimerFd timer(id_, seconds);
  QSocketNotifier notifier(timer.fd(), QSocketNotifier::Read);
  const Completion<> fired;
  QObject::connect(&notifier, &QSocketNotifier::activated, [&notifier, fired] {
    // The expired timer is not read and so stays readable; left enabled, the notifier would fire
    // again and again.
    notifier.setEnabled(false);
    fired.succeed();
  });
  co_await fired.wait(token);
}

}  // namespace sendora
