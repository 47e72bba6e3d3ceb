/*
 * Checks the ways a wait for a lock file ends: taken once the holder lets go, given up as busy
 * when its patience runs out, or cut short by a stop. The fixture starts with the lock held
 * elsewhere, and the tests move virtual time by hand. Each starts the task first, then acts on the
 * clock, the holder or the stop source, and awaits the result last.
 */
#include "support/FileLock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <stop_token>

#include "Await.h"
#include "harness/HeldLock.h"
#include "support/Cancelled.h"
#include "support/VirtualClock.h"

namespace sendora {
namespace {

constexpr double kPatience = 5;

// A lock that another process holds, waited for on the virtual clock.
class FileLockTest : public ::testing::Test {
 protected:
  QString path() const { return folder.filePath("settings.lock"); }

  QCoro::Task<FileLock> waitForIt() { return FileLock::wait(path(), kPatience, clock, stop.get_token()); }

  QTemporaryDir folder;
  VirtualClock clock;
  std::stop_source stop;
  // Takes the lock while the fixture is built, so it must stay below folder, which path() reads.
  harness::HeldLock held{path()};
};

TEST_F(FileLockTest, WaitingLetsTheEventLoopRunAndTakesTheLockOnceItIsFree) {
  ASSERT_TRUE(held.isHeld());
  QCoro::Task<FileLock> waiting = waitForIt();
  clock.advance(kPatience / 2);
  EXPECT_FALSE(waiting.isReady()) << "the holder still has it";
  held.release();
  // The freed lock has to be noticed within 0.1 s, at 2.6 s of the 5.
  clock.advance(0.1);
  ASSERT_TRUE(waiting.isReady());
  EXPECT_EQ(testing::await(std::move(waiting)).state(), FileLock::State::held);
}

TEST_F(FileLockTest, GivesUpOnceItsPatienceHasPassedAndNamesTheHolder) {
  ASSERT_TRUE(held.isHeld());
  QCoro::Task<FileLock> waiting = waitForIt();
  clock.advance(kPatience - 0.1);
  EXPECT_FALSE(waiting.isReady());
  clock.advance(0.2);
  ASSERT_TRUE(waiting.isReady());
  const FileLock lock = testing::await(std::move(waiting));
  EXPECT_EQ(lock.state(), FileLock::State::busy);
  EXPECT_EQ(lock.holder(), held.pid());
}

TEST_F(FileLockTest, AStopEndsTheWaitAtOnce) {
  ASSERT_TRUE(held.isHeld());
  QCoro::Task<FileLock> waiting = waitForIt();
  stop.request_stop();
  EXPECT_THROW(testing::await(std::move(waiting)), Cancelled);
  // A sleeper left here would mean that the cancelled wait still sat on the clock.
  EXPECT_EQ(clock.sleeperCount(), 0U);
}

TEST_F(FileLockTest, AFreeLockIsTakenWithoutWaiting) {
  held.release();
  QCoro::Task<FileLock> waiting = waitForIt();
  ASSERT_TRUE(waiting.isReady());
  const FileLock lock = testing::await(std::move(waiting));
  EXPECT_EQ(lock.state(), FileLock::State::held);
  EXPECT_EQ(lock.holder(), std::nullopt);
}

}  // namespace
}  // namespace sendora
