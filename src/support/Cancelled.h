#pragma once

#include <exception>

namespace sendora {

// The one error every cancelled asynchronous operation throws, so that a
// caller tells a cancelled task apart from every other failure with one catch.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return kWhat; }

 private:
  static constexpr auto kWhat = "cancelled";
};

}  // namespace sendora
