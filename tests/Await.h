#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace sendora::testing {

// Runs the event loop until `task` ends and returns its result or rethrows
// its error. (QCoro::waitFor alone would wait forever on a task that throws.)
template <typename T>
T await(QCoro::Task<T> task) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    QCoro::waitFor([&]() -> QCoro::Task<void> {
      try {
        co_await task;
      } catch (...) {
        error = std::current_exception();
      }
    }());
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> result;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
      try {
        result.emplace(co_await task);
      } catch (...) {
        error = std::current_exception();
      }
    }());
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace sendora::testing
