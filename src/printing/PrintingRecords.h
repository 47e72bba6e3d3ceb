#pragma once

#include <QString>
#include <optional>
#include <system_error>

#include "support/Cancelled.h"
#include "support/JobState.h"

// The small records of local printing: what goes in, what comes out, and
// the two failures that callers must tell apart from the rest.
namespace sendora {

// The parts of a service print job that submission reads. Local printing
// sits below the service client, so the agent hands these over from its job.
struct PrintRequest {
  QString printerName;
  QString title;
  qint64 copies = 1;
};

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

// What one finished command left behind. A non-zero exit is a result too:
// each caller decides what it means.
struct CommandResult {
  // The exit status; meaningless when a signal ended the child.
  int exitCode = 0;
  // Standard output and standard error as they reached the one shared pipe,
  // decoded as UTF-8 with invalid bytes replaced by U+FFFD.
  QString output;
  // The number of the signal that ended the child; 0 when it exited. A
  // child killed half-way may have done part of its work, which an exit
  // status of its own would not leave unsaid.
  int signal = 0;

  // Exited by itself with status 0.
  bool succeeded() const { return signal == 0 && exitCode == 0; }
  bool operator==(const CommandResult&) const = default;
};

// A child process that could not be started (no such file, not executable,
// no resources); distinct from Cancelled so callers can tell them apart.
class LaunchError : public std::system_error {
 public:
  LaunchError(int error, const QString& executable)
      : std::system_error(error, std::generic_category(), kCouldNotStart + executable.toStdString()) {}

 private:
  static constexpr auto kCouldNotStart = "Could not start ";
};

// Following was cancelled and the job is confirmed gone: CUPS accepted the
// cancellation and the job has left the queue, so nothing of it will print.
// Still a Cancelled to everyone who only asks whether the task was stopped.
class JobWithdrawn : public Cancelled {};

}  // namespace sendora
