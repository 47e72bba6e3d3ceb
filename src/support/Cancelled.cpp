/*
 * Supplies the fixed text that a caught cancellation reports through what().
 */
#include "support/Cancelled.h"

namespace sendora {

const char* Cancelled::what() const noexcept { return "cancelled"; }

}  // namespace sendora
