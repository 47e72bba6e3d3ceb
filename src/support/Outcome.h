#pragma once

#include <QCoro/QCoroTask>
#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace sendora {

// What a piece of work came to: its value, or the failure it ended with.
//
// A coroutine cannot co_await inside a catch block, so work whose failure
// decides what is awaited next (a withdrawal, a report, another attempt)
// has to carry the failure out of the catch first. Every hand-written copy
// of that was a try, a catch (...) and a variable assigned in both;
// outcomeOf() is the one copy.
template <typename T = void>
class Outcome {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  static Outcome ofValue(Value value = {}) {
    Outcome outcome;
    outcome.value_.emplace(std::move(value));
    return outcome;
  }
  static Outcome ofFailure(std::exception_ptr failure) {
    Outcome outcome;
    outcome.failure_ = std::move(failure);
    return outcome;
  }

  bool failed() const { return failure_ != nullptr; }
  // None when the work succeeded.
  const std::exception_ptr& failure() const { return failure_; }
  // The value, nothing for work of no value; rethrows the failure when there is one.
  std::conditional_t<std::is_void_v<T>, void, const Value&> value() const& {
    if (failure_) std::rethrow_exception(failure_);
    if constexpr (!std::is_void_v<T>) return *value_;
  }
  T value() && {
    if (failure_) std::rethrow_exception(failure_);
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 private:
  Outcome() = default;

  std::optional<Value> value_;
  std::exception_ptr failure_;
};

namespace outcome {

template <typename>
inline constexpr bool isTask = false;
template <typename T>
inline constexpr bool isTask<QCoro::Task<T>> = true;

template <typename>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
  using type = T;
};

// A function that starts a task, and one whose result is the value itself.
template <typename F>
concept StartsTask = std::invocable<F> && isTask<std::invoke_result_t<F&>>;
template <typename F>
concept ReturnsValue = std::invocable<F> && !isTask<std::invoke_result_t<F&>>;

}  // namespace outcome

// Awaits `task` to its end. `task` comes from a coroutine, which keeps
// whatever it throws for the awaiter, so nothing escapes.
template <typename T>
QCoro::Task<Outcome<T>> outcomeOf(QCoro::Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      co_return Outcome<T>::ofValue();
    } else {
      T value = co_await task;
      co_return Outcome<T>::ofValue(std::move(value));
    }
  } catch (...) {
    co_return Outcome<T>::ofFailure(std::current_exception());
  }
}

// Starts the task `start` returns and awaits it to its end; a failure to
// start it, from a function that throws before it returns a task, is its
// outcome too. Name the lambda before the co_await: GCC 12 destroys the
// captures of a lambda written inside a co_await expression twice, as it
// does the temporary of a conditional there.
template <outcome::StartsTask Start>
auto outcomeOf(Start start) -> QCoro::Task<Outcome<typename outcome::TaskValue<std::invoke_result_t<Start&>>::type>> {
  using T = typename outcome::TaskValue<std::invoke_result_t<Start&>>::type;
  std::optional<QCoro::Task<T>> started;
  try {
    started.emplace(std::invoke(start));
  } catch (...) {
    co_return Outcome<T>::ofFailure(std::current_exception());
  }
  Outcome<T> outcome = co_await outcomeOf(std::move(*started));
  co_return outcome;
}

// Runs `call` at once, for a failure that is looked at after the call
// rather than in a handler of its own (kept for later, or handed to another thread).
template <outcome::ReturnsValue Call>
Outcome<std::invoke_result_t<Call&>> outcomeOf(Call&& call) {
  using T = std::invoke_result_t<Call&>;
  try {
    if constexpr (std::is_void_v<T>) {
      std::invoke(call);
      return Outcome<T>::ofValue();
    } else {
      return Outcome<T>::ofValue(std::invoke(call));
    }
  } catch (...) {
    return Outcome<T>::ofFailure(std::current_exception());
  }
}

}  // namespace sendora
