#include "agent/RetryBackoff.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "client/AgentError.h"
#include "client/TransportError.h"
#include "support/Cancelled.h"
#include "support/DecodingError.h"

namespace sendora {
namespace {

std::exception_ptr transportFailure() {
  return std::make_exception_ptr(TransportError(QNetworkReply::TimeoutError, "timed out"));
}

std::exception_ptr httpFailure(int status, std::optional<double> retryAfter = std::nullopt) {
  return std::make_exception_ptr(AgentError::http(status, retryAfter));
}

// A backoff whose stored delay is 4 seconds.
RetryBackoff afterTwoFailures() {
  RetryBackoff backoff;
  backoff.next(transportFailure());
  backoff.next(transportFailure());
  return backoff;
}

TEST(RetryBackoff, DoublesFromOneSecondUpToSixty) {
  RetryBackoff backoff;
  for (const double wait : {1, 2, 4, 8, 16, 32, 60, 60, 60}) EXPECT_EQ(backoff.next(transportFailure()), wait);
}

TEST(RetryBackoff, RetryAfterLengthensOneWaitUpToSixtyButNeverShortensIt) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::optional<double>, double>> cases = {
      {90, 60},   {2, 4},         {-5, 4},         {std::nullopt, 4},
      {5.5, 5.5}, {kInfinity, 4}, {-kInfinity, 4}, {std::numeric_limits<double>::quiet_NaN(), 4},
  };
  for (const auto& [retryAfter, wait] : cases) {
    RetryBackoff backoff = afterTwoFailures();
    EXPECT_EQ(backoff.next(httpFailure(503, retryAfter)), wait) << retryAfter.value_or(-1);
    // The longer wait was one wait's: the growth goes on from where it stood.
    EXPECT_EQ(backoff.next(transportFailure()), 8) << retryAfter.value_or(-1);
  }
}

TEST(RetryBackoff, ReadsRetryAfterOnlyFromHttpErrors) {
  RetryBackoff backoff = afterTwoFailures();
  EXPECT_EQ(backoff.next(std::make_exception_ptr(Cancelled())), 4);
  EXPECT_EQ(backoff.next(nullptr), 8);
}

TEST(RetryBackoff, TransientFailuresAreTransportErrorsAndRetryableStatuses) {
  const std::vector<std::pair<std::exception_ptr, bool>> cases = {
      {transportFailure(), true},
      {std::make_exception_ptr(TransportError(QNetworkReply::ConnectionRefusedError, "refused")), true},
      {std::make_exception_ptr(TransportError(QNetworkReply::HostNotFoundError, "no host")), true},
      {httpFailure(408), true},
      {httpFailure(429, 3), true},
      {httpFailure(500), true},
      {httpFailure(503), true},
      {httpFailure(599), true},
      {httpFailure(400), false},
      {httpFailure(404), false},
      {httpFailure(409), false},
      {httpFailure(499), false},
      {std::make_exception_ptr(AgentError::unauthorized()), false},
      {std::make_exception_ptr(AgentError::invalidResponse()), false},
      {std::make_exception_ptr(AgentError::unsafeURL()), false},
      {std::make_exception_ptr(AgentError::invalidDocument()), false},
      {std::make_exception_ptr(DecodingError("the data is not valid JSON")), false},
      {std::make_exception_ptr(Cancelled()), false},
      {std::make_exception_ptr(std::runtime_error("disk full")), false},
      {std::make_exception_ptr(42), false},
      {nullptr, false},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    EXPECT_EQ(isTransient(cases[index].first), cases[index].second) << "case " << index;
  }
}

}  // namespace
}  // namespace sendora
