#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace sendora {

// A failed call to the secret store, carrying the keychain status that stands
// for it. what() is the user-facing description.
class KeychainError : public std::exception {
 public:
  // The statuses the Secret Service failures are mapped onto.
  static constexpr std::int32_t kItemNotFound = -25300;
  static constexpr std::int32_t kNotAvailable = -25291;
  static constexpr std::int32_t kAuthorizationFailed = -25293;
  static constexpr std::int32_t kUndecodableData = -26275;

  explicit KeychainError(std::int32_t status);

  std::int32_t status() const { return status_; }
  const char* what() const noexcept override;

 private:
  std::int32_t status_;
  std::string description_;
};

}  // namespace sendora
