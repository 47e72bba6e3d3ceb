#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace sendora::testing {

// Longest real time a test waits for one task: far more than any test needs,
// far less than CTest's time limit, so a hung task fails its own test.
inline constexpr std::chrono::seconds kAwaitDeadline{20};
inline constexpr auto kAwaitTimedOut = "await: the task did not finish within its deadline (a hung coroutine?)";

namespace detail {

template <typename T>
struct AwaitState {
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> result;
  std::exception_ptr error;
  bool done = false;
  QEventLoop loop;
};

// Holds the state shared, so a task that ends after its test gave up on it
// writes into live memory.
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      state->result.emplace();
    } else {
      state->result.emplace(co_await task);
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  state->loop.quit();
}

}  // namespace detail

// Runs the event loop until `task` ends and returns its result or rethrows
// its error; throws std::runtime_error when it has not ended by `deadline`.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds deadline = kAwaitDeadline) {
  const auto state = std::make_shared<detail::AwaitState<T>>();
  detail::settle(std::move(task), state);
  if (!state->done) {
    QTimer::singleShot(deadline, &state->loop, [&loop = state->loop] { loop.quit(); });
    state->loop.exec();
  }
  if (!state->done) throw std::runtime_error(kAwaitTimedOut);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->result);
}

}  // namespace sendora::testing
