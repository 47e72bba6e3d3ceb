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
  // The print system is known to hold nothing of this job that printed or
  // will print: it never took the job, or let it go before printing began.
  bool nothingPrinted = false;

  static PrintResult failed(const QString& message) { return {JobState::failed, message, std::nullopt}; }
  // A failure that the print system confirms left nothing on paper.
  static PrintResult unprinted(const QString& message) { return {JobState::failed, message, std::nullopt, true}; }

  bool operator==(const PrintResult&) const = default;
};

}  // namespace sendora
