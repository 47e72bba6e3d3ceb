#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <stop_token>

#include "support/Completion.h"

namespace sendora {

// One bounded pool for the blocking calls that cannot be watched on the event
// loop (a libcups request). It is drained before the application object
// goes: a post routine of the application drops the calls not yet begun and
// waits for those still running, so none ever resumes into a destroyed
// application. Every call must therefore end within a time limit of its own.
class BlockingPool {
 public:
  // Runs `work` on the pool and resumes on the main thread with its result
  // or error. A stop on `token` resumes at once with Cancelled; the result,
  // when it comes, is dropped.
  template <typename T>
  static QCoro::Task<T> run(std::function<T()> work, std::stop_token token) {
    const Completion<T> outcome;
    start([outcome, work = std::move(work)] {
      try {
        outcome.succeed(work());
      } catch (...) {
        outcome.fail(std::current_exception());
      }
    });
    co_return co_await outcome.wait(token);
  }

 private:
  static void start(std::function<void()> job);
};

}  // namespace sendora
