#pragma once

#include <exception>

namespace sendora {

// The growing wait between retries of a request to the service: 1, 2, 4, ...
// seconds up to 60. A Retry-After from the service can lengthen one wait but
// never shortens it. Create a fresh value (or assign one) after a success.
class RetryBackoff {
 public:
  // The wait to use now before retrying after `error`. Takes the stored
  // exception because callers in coroutines cannot wait inside a catch block.
  double next(const std::exception_ptr& error);

 private:
  double delay_ = 1;
};

// Whether retrying `error` can help: transport failures, and HTTP statuses
// 408, 429 and 500 or above. Everything else, cancellation included, is not.
bool isTransient(const std::exception_ptr& error);

// Whether the service refused the device token.
bool isUnauthorized(const std::exception_ptr& error);

}  // namespace sendora
