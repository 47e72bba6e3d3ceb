/*
 * Keeps time as a number that only advance moves, beside a list of sleeping coroutines. sleep
 * records a deadline and suspends; advance takes the earliest entry, sets the time to its
 * deadline, wakes it and runs the event loop, so a new sleep can join before the next pick.
 */
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <algorithm>

namespace sendora {
namespace {

// Each pass runs the events posted before it; a woken coroutine reaches its
// next suspension within a few hops, so this many passes settle it.
constexpr int kEventLoopPasses = 16;

}  // namespace

VirtualClock::VirtualClock(double start) : now_(start) {}

double VirtualClock::now() const { return now_; }

QCoro::Task<void> VirtualClock::sleep(double seconds, std::stop_token token) {
  if (token.stop_requested()) throw Cancelled();
  // The negated test makes NaN return at once too.
  if (!(seconds > 0)) co_return;
  const std::uint64_t id = nextId_++;
  const Completion<> wake;
  sleepers_.push_back(Sleeper{now_ + seconds, id, wake});
  // Takes the entry off the list however the wait ends; after a normal wake advance has already
  // erased it.
  struct Leave {
    VirtualClock* clock;
    std::uint64_t id;
    ~Leave() { clock->remove(id); }
  } leave{this, id};
  co_await wake.wait(token);
}

void VirtualClock::advance(double seconds) {
  const double target = now_ + std::max(seconds, 0.0);
  // Lets coroutines already under way register their sleeps first.
  runEventLoop();
  for (;;) {
    const auto next = std::min_element(sleepers_.begin(), sleepers_.end(), [](const Sleeper& a, const Sleeper& b) {
      return a.deadline < b.deadline || (a.deadline == b.deadline && a.id < b.id);
    });
    if (next == sleepers_.end() || next->deadline > target) break;
    now_ = std::max(now_, next->deadline);
    // Copied because erase invalidates the iterator.
    const Completion<> wake = next->wake;
    sleepers_.erase(next);
    wake.succeed();
    runEventLoop();
  }
  now_ = target;
}

std::size_t VirtualClock::sleeperCount() const { return sleepers_.size(); }

void VirtualClock::remove(std::uint64_t id) {
  std::erase_if(sleepers_, [id](const Sleeper& sleeper) { return sleeper.id == id; });
}

void VirtualClock::runEventLoop() {
  for (int pass = 0; pass < kEventLoopPasses; ++pass) QCoreApplication::processEvents();
}

}  // namespace sendora
