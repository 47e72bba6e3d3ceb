#pragma once

#include <exception>

namespace sendora {

// The failures of local printing that are not a print result of their own.
class PrinterError : public std::exception {
 public:
  enum class Kind { discoveryFailed, temporaryFileFailed };

  static PrinterError discoveryFailed();
  static PrinterError temporaryFileFailed();

  Kind kind() const { return kind_; }
  const char* what() const noexcept override;
  bool operator==(const PrinterError& other) const { return kind_ == other.kind_; }

 private:
  explicit PrinterError(Kind kind) : kind_(kind) {}

  Kind kind_;
};

}  // namespace sendora
