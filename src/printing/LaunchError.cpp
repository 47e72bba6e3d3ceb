/*
 * Turns an errno value and the executable's path into a readable system_error.
 */
#include "printing/LaunchError.h"

namespace sendora {

LaunchError::LaunchError(int error, const QString& executable)
    : std::system_error(error, std::generic_category(), "Could not start " + executable.toStdString()) {}

}  // namespace sendora
