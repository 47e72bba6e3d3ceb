#include "credentials/SecretServiceCalls.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <exception>
#include <limits>
#include <thread>

namespace sendora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
// How often the waiting thread looks at the call in progress.
constexpr std::chrono::milliseconds kWatchInterval{20};

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

SecretServiceCalls::SecretServiceCalls(std::chrono::milliseconds limit)
    : limit_(limit), cancellable_(g_cancellable_new()), deadline_(kNoDeadline) {}

SecretServiceCalls::~SecretServiceCalls() { g_object_unref(cancellable_); }

void SecretServiceCalls::run(const std::function<void(SecretServiceCalls&)>& operation) {
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  QEventLoop loop;
  std::thread worker([&] {
    try {
      operation(*this);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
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
  // tool) the calls are waited for here, each still within its limit.
  while (!done) {
    std::this_thread::sleep_for(kWatchInterval);
    enforce();
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

GCancellable* SecretServiceCalls::limited() {
  deadline_ = nowNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit_).count();
  return cancellable_;
}

GCancellable* SecretServiceCalls::unlimited() {
  deadline_ = kNoDeadline;
  return cancellable_;
}

// Once cancelled, the cancellable stays so: every later call of the
// operation fails at once, and so does the operation.
void SecretServiceCalls::enforce() {
  if (expired_ || nowNanoseconds() < deadline_) return;
  expired_ = true;
  g_cancellable_cancel(cancellable_);
}

}  // namespace sendora
