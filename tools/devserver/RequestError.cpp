/*
 * Carries an HTTP status alongside the message that what() returns.
 */
#include "devserver/RequestError.h"

namespace devserver {

RequestError::RequestError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}

int RequestError::status() const { return status_; }

}  // namespace devserver
