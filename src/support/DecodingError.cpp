/*
 * Passes the text on to std::runtime_error, whose what() returns it.
 */
#include "support/DecodingError.h"

namespace sendora {

DecodingError::DecodingError(const std::string& what) : std::runtime_error(what) {}

}  // namespace sendora
