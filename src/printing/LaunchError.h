#pragma once

#include <QString>
#include <system_error>

namespace sendora {

// A child process that could not be started (no such file, not executable,
// no resources); distinct from Cancelled so callers can tell them apart.
class LaunchError : public std::system_error {
 public:
  LaunchError(int error, const QString& executable)
      : std::system_error(error, std::generic_category(), kCouldNotStart + executable.toStdString()) {}

 private:
  static constexpr auto kCouldNotStart = "Could not start ";
};

}  // namespace sendora
