#include "PrinterError.h"

namespace sendora {
namespace {

constexpr auto kDiscoveryFailed = "Could not read the local printers.";
constexpr auto kTemporaryFileFailed = "Could not create a temporary file for the document.";

}  // namespace

PrinterError PrinterError::discoveryFailed() { return PrinterError(Kind::discoveryFailed); }

PrinterError PrinterError::temporaryFileFailed() { return PrinterError(Kind::temporaryFileFailed); }

const char* PrinterError::what() const noexcept {
  return kind_ == Kind::discoveryFailed ? kDiscoveryFailed : kTemporaryFileFailed;
}

}  // namespace sendora
