#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/Cancelled.h"

namespace sendora {

// A one-shot result that a callback fills in and one coroutine awaits.
//
// The callback may run on any thread, or inside request_stop() on somebody
// else's stack, so completing never resumes the waiter directly: it posts the
// resumption to the main thread's event loop. Copies share one state, which
// is what keeps the state alive while QCoro moves the awaiter around.
template <typename T = void>
class Completion {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    std::mutex mutex;
    std::optional<Value> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;
  };

 public:
  Completion() : state_(std::make_shared<State>()) {}

  // The first outcome wins; later ones are ignored.
  template <typename... Args>
  void succeed(Args&&... args) const {
    settle([&](State& state) { state.value.emplace(std::forward<Args>(args)...); });
  }

  void fail(std::exception_ptr error) const {
    settle([&](State& state) { state.error = std::move(error); });
  }

  bool isDone() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Awaits the outcome; a stop request on `token` fails it with Cancelled.
  QCoro::Task<T> wait(std::stop_token token) const {
    const Completion self = *this;  // the frame keeps the state, even for a temporary
    std::stop_callback onStop(token, [self] { self.fail(std::make_exception_ptr(Cancelled())); });
    co_return co_await self;
  }

  auto operator co_await() const noexcept { return Awaiter{state_}; }

 private:
  struct Awaiter {
    std::shared_ptr<State> state;

    bool await_ready() const {
      std::lock_guard lock(state->mutex);
      return state->done;
    }

    bool await_suspend(std::coroutine_handle<> handle) const {
      std::lock_guard lock(state->mutex);
      if (state->done) return false;
      state->waiter = handle;
      return true;
    }

    T await_resume() const {
      std::lock_guard lock(state->mutex);
      if (state->error) std::rethrow_exception(state->error);
      if constexpr (!std::is_void_v<T>) return std::move(*state->value);
    }
  };

  template <typename Fill>
  void settle(Fill&& fill) const {
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->done) return;
      fill(*state_);
      state_->done = true;
      waiter = std::exchange(state_->waiter, nullptr);
    }
    if (waiter) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace sendora
