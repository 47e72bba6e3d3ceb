#pragma once

#include <QCoro/QCoroTask>
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>

#include "agent/RetryBackoff.h"
#include "support/Cancelled.h"
#include "support/Clock.h"
#include "support/Outcome.h"

namespace sendora {

// Which failed attempts are tried again, how often, and what the user learns
// while they wait.
struct RetryPolicy {
  // Attempts in all; none for no limit.
  std::optional<int> attempts = std::nullopt;
  // Whether another attempt can help after a failure.
  std::function<bool(const std::exception_ptr&)> retries = isTransient;
  // Runs before each wait, with the failure: a notice, or an activity marked failing.
  std::function<void(const std::exception_ptr& failure)> beforeWait = nullptr;
  // No wait runs past this time on the clock.
  std::optional<double> deadline = std::nullopt;
  // Whether a failure at or past the deadline ends the retries; otherwise
  // the next attempt starts at once and decides for itself.
  bool endsAtDeadline = false;
};

// Runs `attempt` until it succeeds, waiting out the backoff (or a longer
// Retry-After from the service) on `clock` between attempts. Once `stop` is
// requested it fails with Cancelled, also when an attempt failed otherwise
// meanwhile: a failure that comes with the user's cancel is the cancel's.
// Otherwise it fails with the first failure the policy does not retry.
//
// Written once because every retry of the agent has this shape, and each
// hand-written copy was a chance to forget the cancellation check.
template <typename Attempt>
auto retrying(Attempt attempt, RetryPolicy policy, Clock& clock, std::stop_token stop)
    -> std::invoke_result_t<Attempt&, std::stop_token> {
  RetryBackoff backoff;
  for (int made = 1;; ++made) {
    const auto start = [&attempt, stop] { return attempt(stop); };
    auto tried = co_await outcomeOf(start);
    if (!tried.failed()) co_return std::move(tried).value();
    const std::exception_ptr failure = tried.failure();
    if (stop.stop_requested()) throw Cancelled();
    const bool pastDeadline = policy.deadline && clock.now() >= *policy.deadline;
    if (!policy.retries(failure) || made == policy.attempts || (policy.endsAtDeadline && pastDeadline)) {
      std::rethrow_exception(failure);
    }
    if (policy.beforeWait) policy.beforeWait(failure);
    double wait = backoff.next(failure);
    if (policy.deadline) wait = std::min(wait, *policy.deadline - clock.now());
    if (wait > 0) co_await clock.sleep(wait, stop);
  }
}

}  // namespace sendora
