// A Retry-After header value, as the client reads it and the backoff uses it.
#include <cctype>
#include <cmath>
#include <exception>

#include "FuzzInput.h"
#include "agent/RetryBackoff.h"
#include "client/AgentClient.h"
#include "client/AgentError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  using fuzz::require;
  const QByteArray value = fuzz::bytes(data, size);
  const std::optional<double> seconds = AgentClient::retryAfterSeconds(value);
  // A value that gives no number passes whatever it holds. The emptiness test must come before
  // front(), which needs at least one byte, and the cast keeps bytes above 127 from reaching
  // isspace as negative numbers, which is undefined.
  require(!seconds || (!value.isEmpty() && !std::isspace(static_cast<unsigned char>(value.front()))),
          "a number has no space before it");
  RetryBackoff backoff;
  const std::exception_ptr failure = std::make_exception_ptr(AgentError::http(503, seconds));
  // Both rounds ask the same backoff object, so the lower bound rises from 1 to 2 with the second
  // failure in a row. With seconds at 0 the waits must still reach 1 and 2; with 3600 they must
  // stop at 60.
  for (const double shortest : {1.0, 2.0}) {
    const double wait = backoff.next(failure);
    require(std::isfinite(wait) && wait >= shortest && wait <= 60, "a wait lies between the backoff and a minute");
  }
  return 0;
}
