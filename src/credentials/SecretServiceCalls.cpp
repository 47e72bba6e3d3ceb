#include "credentials/SecretServiceCalls.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <exception>
#include <limits>

#include "support/Cancelled.h"
#include "support/Completion.h"
#include "support/Outcome.h"

namespace sendora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
// How often an event loop that waits for the operation looks at the call in progress.
constexpr std::chrono::milliseconds kWatchInterval{20};

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

SecretServiceCalls::SecretServiceCalls(std::chrono::milliseconds limit)
    : limit_(limit), cancellable_(g_cancellable_new()), deadline_(kNoDeadline) {}

SecretServiceCalls::~SecretServiceCalls() { g_object_unref(cancellable_); }

void SecretServiceCalls::start(std::thread& worker, const Operation& operation, std::exception_ptr& failure,
                               const std::function<void()>& ended) {
  worker = std::thread([this, &operation, &failure, ended] {
    failure = outcomeOf([&] { operation(*this); }).failure();
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    ended();
  });
}

void SecretServiceCalls::run(const Operation& operation) {
  std::exception_ptr failure;
  QEventLoop loop;
  std::thread worker;
  start(worker, operation, failure,
        [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
  // Only a loop that already runs is turned: one turned before the
  // application's own loop begins would take a quit meant for that one.
  if (QCoreApplication::instance() != nullptr && QThread::currentThread()->loopLevel() > 0) {
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [this] { enforce(); });
    watch.start(kWatchInterval);
    // Timers and posted events (network answers, repaints, coroutines taking
    // their turn) go on; user input, termination signals and control clients
    // wait the few seconds at most, so that nothing re-enters the agent's
    // store, or quits before the application's own loop has begun.
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
  }
  // Without a running loop (before the application's, or in a command-line
  // tool) the operation is waited for here, each call still within its limit.
  waitWithoutLoop();
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> SecretServiceCalls::runConcurrently(Operation operation, std::stop_token stop) {
  std::exception_ptr failure;
  const Completion<> ended;
  std::thread worker;
  start(worker, operation, failure, [ended] { ended.succeed(); });
  // A stop only makes the calls fail: the operation still ends by itself,
  // and its thread is joined before the run ends.
  const std::stop_callback abandon(stop, [this] { g_cancellable_cancel(cancellable_); });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [this] { enforce(); });
  watch.start(kWatchInterval);
  co_await ended;
  worker.join();
  if (stop.stop_requested()) throw Cancelled();
  if (failure) std::rethrow_exception(failure);
}

void SecretServiceCalls::waitWithoutLoop() {
  std::unique_lock lock(mutex_);
  while (!ended_) {
    const std::int64_t deadline = deadline_;
    if (deadline == kNoDeadline) {
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point limit{std::chrono::nanoseconds(deadline)};
    if (changed_.wait_until(lock, limit) == std::cv_status::no_timeout) continue;
    lock.unlock();
    enforce();
    lock.lock();
  }
}

GCancellable* SecretServiceCalls::limited() {
  setDeadline(nowNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit_).count());
  return cancellable_;
}

GCancellable* SecretServiceCalls::unlimited() {
  setDeadline(kNoDeadline);
  return cancellable_;
}

// Under the lock, so that a thread about to wait for the old deadline
// cannot miss the news.
void SecretServiceCalls::setDeadline(std::int64_t deadline) {
  {
    const std::lock_guard lock(mutex_);
    deadline_ = deadline;
  }
  changed_.notify_all();
}

// Once cancelled, the cancellable stays so: every later call of the
// operation fails at once, and so does the operation.
void SecretServiceCalls::enforce() {
  if (expired_ || nowNanoseconds() < deadline_) return;
  expired_ = true;
  g_cancellable_cancel(cancellable_);
}

}  // namespace sendora
