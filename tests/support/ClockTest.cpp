/*
 * Checks the same awaitable sleep on real clocks and on a virtual one. With the real clocks the
 * test waits actual milliseconds, so its upper bounds are loose. Virtual time moves only through
 * advance, which wakes the sleepers that have come due before it returns, so those tests compare
 * exact times. On both, a stop request ends a sleep early with Cancelled.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <vector>

#include "Await.h"
#include "support/Cancelled.h"
#include "support/PosixClock.h"
#include "support/TaskHandle.h"
#include "support/VirtualClock.h"

using namespace sendora;
using sendora::testing::await;

TEST(PosixClock, ShortSleepEndsAfterItsDuration) {
  auto& clock = PosixClock::continuous();
  const double start = clock.now();
  await(clock.sleep(0.02, {}));
  EXPECT_GE(clock.now() - start, 0.02);
}

TEST(PosixClock, CancellationWakesALongSleepAtOnce) {
  for (PosixClock* clock : {&PosixClock::continuous(), &PosixClock::awake()}) {
    std::stop_source source;
    // Fires from the event loop while await is waiting, so the sleep has begun by the time it is
    // stopped.
    QTimer::singleShot(20, [&source] { source.request_stop(); });
    const double start = clock->now();
    EXPECT_THROW(await(clock->sleep(3600, source.get_token())), Cancelled);
    // Two seconds leave room for a busy machine and are still far below the 3600 asked for.
    EXPECT_LT(clock->now() - start, 2.0);
  }
}

TEST(PosixClock, AlreadyStoppedTokenThrowsWithoutWaiting) {
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(await(PosixClock::continuous().sleep(3600, source.get_token())), Cancelled);
}

namespace {

// Records the length asked for beside the time of waking, so one comparison checks both order and
// punctuality.
QCoro::Task<void> sleepAndRecord(VirtualClock& clock, double seconds, std::vector<std::pair<double, double>>& woken) {
  co_await clock.sleep(seconds, {});
  woken.emplace_back(seconds, clock.now());
}

}  // namespace

TEST(VirtualClock, WakesSleepersInDeadlineOrderAndNeverEarly) {
  VirtualClock clock(100);
  std::vector<std::pair<double, double>> woken;
  for (double seconds : {5.0, 1.0, 3.0, 3.0}) {
    // The length is captured by value because the loop variable changes with each turn, while the
    // clock and the list outlive the sleepers.
    TaskHandle::spawn([&, seconds](std::stop_token) { return sleepAndRecord(clock, seconds, woken); });
  }
  clock.advance(0.5);
  EXPECT_TRUE(woken.empty());
  clock.advance(2.5);  // now 103: the 1 s and both 3 s sleepers are due
  const std::vector<std::pair<double, double>> firstThree{{1, 101}, {3, 103}, {3, 103}};
  EXPECT_EQ(woken, firstThree);
  // Stops a millisecond short of the 5 s sleeper's deadline at 105. The next step lands on it, and
  // a deadline equal to now counts as due.
  clock.advance(1.999);
  EXPECT_EQ(woken.size(), 3u);
  clock.advance(0.001);
  ASSERT_EQ(woken.size(), 4u);
  EXPECT_EQ(woken.back(), (std::pair<double, double>{5, 105}));
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(VirtualClock, SleepsStartedByAWokenSleeperRunWithinTheSameAdvance) {
  VirtualClock clock;
  std::vector<double> ticks;
  auto task = TaskHandle::spawn([&](std::stop_token token) -> QCoro::Task<void> {
    for (int tick = 0; tick < 5; ++tick) {
      co_await clock.sleep(2, token);
      ticks.push_back(clock.now());
    }
  });
  // Each new sleep counts from the moment of waking, so the clock has to pause at 2, 4, 6 and 8
  // and not jump to 9. The fifth sleep, due at 10, stays pending.
  clock.advance(9);
  EXPECT_EQ(ticks, (std::vector<double>{2, 4, 6, 8}));
  EXPECT_EQ(clock.now(), 9);
  // Ends the pending fifth sleep before the clock and the list it refers to go out of scope.
  task.cancel();
  await(task.finished());
}

TEST(VirtualClock, CancelledSleeperThrowsAtOnce) {
  VirtualClock clock;
  std::stop_source source;
  bool cancelled = false;
  TaskHandle::spawn([&](std::stop_token) -> QCoro::Task<void> {
    try {
      co_await clock.sleep(60, source.get_token());
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  source.request_stop();
  QCoreApplication::processEvents();
  EXPECT_TRUE(cancelled);
  // The sleeper left through the stop alone: no virtual time has passed.
  EXPECT_EQ(clock.now(), 0);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}
