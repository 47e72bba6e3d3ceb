#pragma once

#include <stdexcept>
#include <string>

namespace devserver {

// A request the service refuses: the HTTP status and a short text for the
// JSON error body. The text never holds a token or a body.
class RequestError : public std::runtime_error {
 public:
  RequestError(int status, const std::string& message);

  int status() const;

 private:
  int status_;
};

}  // namespace devserver
