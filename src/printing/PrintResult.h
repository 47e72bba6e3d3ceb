#pragma once

#include <QString>
#include <optional>

#include "support/JobState.h"

namespace sendora {

// The outcome of submitting or following one job.
struct PrintResult {
  JobState state = JobState::failed;
  // The text to report with the state; absent on success.
  std::optional<QString> message;
  // "queue-number"; present only after a successful submission.
  std::optional<QString> cupsJobID;

  static PrintResult failed(const QString& message) { return {JobState::failed, message, std::nullopt}; }

  bool operator==(const PrintResult&) const = default;
};

}  // namespace sendora
