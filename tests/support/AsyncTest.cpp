/*
 * Exercises the coroutine support from the test's own thread: spawned tasks, their cancellation
 * through stop tokens, and blocking work handed to a pool. Cancellation surfaces as a Cancelled
 * exception out of the co_await, and the await helper runs a task to its end, then returns its
 * result or throws its error. The virtual clock is not advanced here, so a task sleeping on it can
 * end only by being cancelled.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include "Await.h"
#include "support/BlockingPool.h"
#include "support/Cancelled.h"
#include "support/Completion.h"
#include "support/TaskHandle.h"
#include "support/VirtualClock.h"

using namespace sendora;
using sendora::testing::await;

namespace {

// Notes when the coroutine frame that holds it is destroyed.
struct FrameProbe {
  // Shared with the test, because the flag must still be readable after the frame holding the
  // probe is gone.
  std::shared_ptr<bool> destroyed;
  ~FrameProbe() { *destroyed = true; }
};

}  // namespace

TEST(TaskHandle, CancelledTaskEndsAndEveryAwaiterResumes) {
  VirtualClock clock;
  auto destroyed = std::make_shared<bool>(false);
  auto sawCancelled = std::make_shared<bool>(false);
  const TaskHandle task =
      TaskHandle::spawn([&clock, destroyed, sawCancelled](std::stop_token token) -> QCoro::Task<void> {
        FrameProbe probe{destroyed};
        try {
          co_await clock.sleep(3600, token);
        } catch (const Cancelled&) {
          *sawCancelled = true;
          // Rethrown so that the task ends by cancellation, which must still resume its awaiters.
          throw;
        }
      });
  int resumed = 0;
  auto awaiter = [&]() -> QCoro::Task<void> {
    co_await task.finished();
    ++resumed;
  };
  // QCoro tasks start at once, so both awaiters are already suspended in finished() when the
  // cancel comes.
  auto first = awaiter();
  auto second = awaiter();
  EXPECT_FALSE(task.isFinished());

  task.cancel();
  await(std::move(first));
  await(std::move(second));
  EXPECT_EQ(resumed, 2);
  EXPECT_TRUE(task.isFinished());
  EXPECT_TRUE(*sawCancelled);
  EXPECT_TRUE(*destroyed);
}

TEST(TaskHandle, AwaitingAFinishedTaskReturnsAtOnce) {
  const TaskHandle task = TaskHandle::spawn([](std::stop_token) -> QCoro::Task<void> { co_return; });
  EXPECT_TRUE(task.isFinished());
  auto waited = task.finished();
  // Ready before the event loop has turned, so awaiting a finished task does not suspend.
  EXPECT_TRUE(waited.isReady());
  // A handle with no task behind it counts as finished.
  EXPECT_TRUE(TaskHandle().isFinished());
}

TEST(TaskHandle, ErrorsOfTheBodyEndTheTaskQuietly) {
  const TaskHandle task = TaskHandle::spawn([](std::stop_token) -> QCoro::Task<void> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine, so the error is raised inside the task
    // and not by the call itself.
    co_return;
  });
  await(task.finished());
  EXPECT_TRUE(task.isFinished());
}

TEST(Await, HungTaskFailsAtItsDeadlineInsteadOfHanging) {
  const Completion<int> never;
  const auto waiting = [](Completion<int> outcome) -> QCoro::Task<int> { co_return co_await outcome; };
  try {
    // Nothing completes the outcome within the 50 ms, so only the deadline can end this wait.
    await(waiting(never), std::chrono::milliseconds(50));
    FAIL() << "await returned";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), sendora::testing::kAwaitTimedOut);
  }
  // The abandoned task may still end later, and writes into live memory then
  // (the sanitizers watch this).
  never.succeed(7);
  QCoreApplication::processEvents();
}

TEST(BlockingPool, ResumesOnTheMainThreadWithTheResultOrTheError) {
  const std::function<Qt::HANDLE()> whichThread = [] { return QThread::currentThreadId(); };
  EXPECT_NE(await(BlockingPool::run(whichThread, {})), QThread::currentThreadId());
  // The return type is spelled out because a body that only throws would be deduced as void and
  // not fit function<int()>.
  const std::function<int()> failing = []() -> int { throw std::runtime_error("no"); };
  EXPECT_THROW(await(BlockingPool::run(failing, {})), std::runtime_error);
}

TEST(BlockingPool, StopResumesAtOnceAndDropsTheLateResult) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  const std::function<int()> blocked = [released] {
    released.wait();
    return 1;
  };
  std::stop_source stop;
  auto running = BlockingPool::run(blocked, stop.get_token());
  stop.request_stop();
  EXPECT_THROW(await(std::move(running)), Cancelled);
  // The work is blocked until here, so the Cancelled above cannot have waited for it; its result
  // of 1 comes too late to matter.
  release.set_value();
}
