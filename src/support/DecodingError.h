#pragma once

#include <stdexcept>
#include <string>

namespace sendora {

// A body or stored file that is not the JSON it must be. The text names the
// member at fault, never its value, so that no secret can leak through it.
class DecodingError : public std::runtime_error {
 public:
  explicit DecodingError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace sendora
