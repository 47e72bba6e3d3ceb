/*
 * Keeps the fixed texts of the local printing failures and the factories that are the way to make
 * one.
 */
#include "printing/PrinterError.h"

namespace sendora {
namespace {

constexpr auto kDiscoveryFailed = "Could not read the local printers.";
constexpr auto kTemporaryFileFailed = "Could not create a temporary file for the document.";

}  // namespace

PrinterError PrinterError::discoveryFailed() { return PrinterError(Kind::discoveryFailed); }

PrinterError PrinterError::temporaryFileFailed() { return PrinterError(Kind::temporaryFileFailed); }

const char* PrinterError::what() const noexcept {
  // Returns string literals, so nothing is allocated and the pointer outlives the exception.
  switch (kind_) {
    case Kind::discoveryFailed:
      return kDiscoveryFailed;
    case Kind::temporaryFileFailed:
      return kTemporaryFileFailed;
  }
  return "";
}

}  // namespace sendora
