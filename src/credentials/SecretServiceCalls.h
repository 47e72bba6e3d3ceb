#pragma once

#include <gio/gio.h>

#include <QCoro/QCoroTask>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace sendora {

// Bounds each Secret Service call of one keychain operation in time. The
// operation runs on a thread of its own while the calling thread waits for
// its end; each call there takes its cancellable from here, and the waiting
// side cancels the call that outlives its limit. A provider that stopped
// answering then costs the limit, not D-Bus's 25 seconds a call.
class SecretServiceCalls {
 public:
  using Operation = std::function<void(SecretServiceCalls&)>;

  explicit SecretServiceCalls(std::chrono::milliseconds limit);
  ~SecretServiceCalls();
  SecretServiceCalls(const SecretServiceCalls&) = delete;
  SecretServiceCalls& operator=(const SecretServiceCalls&) = delete;

  // Runs `operation` on a thread of its own and returns once it has ended,
  // rethrowing what it throws; the thread is joined. A running event loop of
  // the calling thread turns meanwhile (but for user input and socket
  // notifiers); without one, the calling thread sleeps until the operation
  // ends or a call reaches its limit.
  void run(const Operation& operation);
  // Runs `operation` on a thread of its own while the event loop goes on,
  // and resumes on the main thread once it has ended and the thread is
  // joined, rethrowing what it threw. A stop on `stop` fails the call in
  // progress and every later one at once; the run then ends with Cancelled.
  QCoro::Task<void> runConcurrently(Operation operation, std::stop_token stop);

  // For the next call: one that may take the limit.
  GCancellable* limited();
  // For the next call: one that waits for the user (an unlock prompt).
  GCancellable* unlimited();
  // Whether a call was cancelled for outliving its limit.
  bool expired() const { return expired_; }

 private:
  // Starts `operation` on `worker`; `ended` runs on that thread once it has.
  void start(std::thread& worker, const Operation& operation, std::exception_ptr& failure,
             const std::function<void()>& ended);
  void setDeadline(std::int64_t deadline);
  // Sleeps until the operation has ended, cancelling a call at its limit.
  void waitWithoutLoop();
  void enforce();

  std::chrono::milliseconds limit_;
  GCancellable* cancellable_;
  // Steady-clock nanoseconds; the largest value means no limit.
  std::atomic<std::int64_t> deadline_;
  std::atomic<bool> expired_{false};
  // Wakes the thread that waits without an event loop: the operation ended,
  // or its next call has another limit.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

}  // namespace sendora
