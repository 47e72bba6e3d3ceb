/*
 * Picks the wait after a failed request and sorts out which failures are worth retrying. The wait
 * doubles on each call to next() until it reaches the cap, while the two classifiers keep no state
 * and judge the stored exception by its type, kind and status.
 */
#include "agent/RetryBackoff.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "client/AgentError.h"
#include "client/TransportError.h"
#include "support/ErrorMatching.h"

namespace sendora {
namespace {

constexpr double kLongestWait = 60;
constexpr int kRequestTimeout = 408;
constexpr int kTooManyRequests = 429;
constexpr int kFirstServerError = 500;

// The HTTP error carried by `error`, if it is one.
std::optional<AgentError> httpError(const std::exception_ptr& error) {
  const auto agentError = errorAs<AgentError>(error);
  if (agentError && agentError->kind() == AgentError::Kind::http) return agentError;
  return std::nullopt;
}

}  // namespace

double RetryBackoff::next(const std::exception_ptr& error) {
  const double current = delay_;
  delay_ = std::min(kLongestWait, current * 2);
  const auto http = httpError(error);
  // A Retry-After is limited to 0 through 60 and counts only when longer than the backoff: with 4
  // due, 30 gives 30, 2 gives 4 and 300 gives 60. The stored delay moves on to 8 in each case.
  // Infinite and NaN values are ignored.
  if (http && http->retryAfter() && std::isfinite(*http->retryAfter())) {
    return std::max(current, std::clamp(*http->retryAfter(), 0.0, kLongestWait));
  }
  return current;
}

bool isTransient(const std::exception_ptr& error) {
  if (holds<TransportError>(error)) return true;
  const auto http = httpError(error);
  if (!http) return false;
  const int status = http->status();
  return status == kRequestTimeout || status == kTooManyRequests || status >= kFirstServerError;
}

bool isUnauthorized(const std::exception_ptr& error) {
  const auto agentError = errorAs<AgentError>(error);
  return agentError && agentError->kind() == AgentError::Kind::unauthorized;
}

}  // namespace sendora
