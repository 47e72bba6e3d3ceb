#pragma once

#include <exception>
#include <optional>

namespace sendora {

// The error `error` holds, as an `Error`, when it is one. Coroutines cannot
// co_await inside a catch block, so failures travel as exception_ptr and are
// looked at here.
template <typename Error>
std::optional<Error> errorAs(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const Error& matched) {
    return matched;
  } catch (...) {
    return std::nullopt;
  }
}

template <typename Error>
bool holds(const std::exception_ptr& error) {
  return errorAs<Error>(error).has_value();
}

}  // namespace sendora
