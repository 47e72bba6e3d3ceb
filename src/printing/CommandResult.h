#pragma once

#include <QString>

namespace sendora {

// What one finished command left behind. A non-zero exit is a result too:
// each caller decides what it means.
struct CommandResult {
  // The exit status, or the number of the signal that ended the child.
  int exitCode = 0;
  // Standard output and standard error as they reached the one shared pipe,
  // decoded as UTF-8 with invalid bytes replaced by U+FFFD.
  QString output;

  bool operator==(const CommandResult&) const = default;
};

}  // namespace sendora
