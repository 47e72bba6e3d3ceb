#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace sendora {

// Bounds each Secret Service call of one keychain operation in time. The
// operation runs on a thread of its own while the main thread's event loop
// turns; each call there takes its cancellable from here, and the main
// thread cancels the call that outlives its limit. A provider that stopped
// answering then costs the limit, not D-Bus's 25 seconds a call.
class SecretServiceCalls {
 public:
  explicit SecretServiceCalls(std::chrono::milliseconds limit);
  ~SecretServiceCalls();
  SecretServiceCalls(const SecretServiceCalls&) = delete;
  SecretServiceCalls& operator=(const SecretServiceCalls&) = delete;

  // Runs `operation` on a thread of its own, with the calling thread's
  // running event loop turning (but for user input and socket notifiers)
  // until it ends; rethrows what it throws. The thread is joined.
  void run(const std::function<void(SecretServiceCalls&)>& operation);

  // For the next call: one that may take the limit.
  GCancellable* limited();
  // For the next call: one that waits for the user (an unlock prompt).
  GCancellable* unlimited();
  // Whether a call was cancelled for outliving its limit.
  bool expired() const { return expired_; }

 private:
  void enforce();

  std::chrono::milliseconds limit_;
  GCancellable* cancellable_;
  // Steady-clock nanoseconds; the largest value means no limit.
  std::atomic<std::int64_t> deadline_;
  std::atomic<bool> expired_{false};
};

}  // namespace sendora
