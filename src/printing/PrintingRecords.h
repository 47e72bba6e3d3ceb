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
  // Seconds since the Unix epoch before which CUPS holds no job of this
  // request: where a search for the job begins when lp does not name it.
  double since = 0;
  // The service's job id: not a secret, as it travels in the service's addresses.
  qint64 jobId = 0;

  // The title lp queues the job under, held. Every local user can read lp's
  // arguments, and only CUPS may read the job's own title, which it is
  // given once the job is queued; unique to the job, it also tells which
  // CUPS job lp queued for it.
  QString heldTitle() const { return QString(kHeldTitle).arg(jobId); }

  static constexpr auto kHeldTitle = "Sendora job %1";
};

// What is known of whether a job reached paper: every report and every
// ledger decision follows from it, never from the wording of a message.
enum class Evidence {
  // CUPS's record of the job says it completed cleanly.
  printed,
  // lp refused it, CUPS let it go before it began, or CUPS holds no job of
  // it: it may be printed again.
  notPrinted,
  // It began and ended badly, CUPS kept no record, or lp died after it may
  // have queued it: it must not be printed again.
  notKnown,
};

// The outcome of submitting or following one job.
struct PrintResult {
  JobState state = JobState::failed;
  // The text to report with the state; absent on success.
  std::optional<QString> message;
  // "queue-number"; present only after a successful submission.
  std::optional<QString> cupsJobID;
  // A job on its way to the printer may yet print.
  Evidence evidence = Evidence::notKnown;

  static PrintResult printed() { return {JobState::done, std::nullopt, std::nullopt, Evidence::printed}; }
  // A failure that the print system confirms left nothing on paper.
  static PrintResult unprinted(const QString& message) {
    return {JobState::failed, message, std::nullopt, Evidence::notPrinted};
  }
  // A failure after which nobody can say what reached paper.
  static PrintResult notKnown(const QString& message) { return {JobState::failed, message, std::nullopt}; }
  // The same for a job that may have begun, whatever ended it: `reason`
  // (none when there is nothing more to say) and that the job may have
  // printed and will not print again, so that no reason reads as a promise
  // that nothing of the job reached paper.
  static PrintResult mayHavePrinted(const QString& reason = {});
  static PrintResult submitted(const QString& cupsJobID) { return {JobState::printing, std::nullopt, cupsJobID}; }

  bool operator==(const PrintResult&) const = default;

 private:
  static constexpr auto kMayHavePrinted =
      "This job may already have printed, in whole or in part, so it will not be printed again on this computer.";
};

inline PrintResult PrintResult::mayHavePrinted(const QString& reason) {
  if (reason.isEmpty()) return notKnown(kMayHavePrinted);
  // Reasons are sentences with or without their full stop.
  const QString stop = reason.endsWith(u'.') ? QString() : QString(u'.');
  return notKnown(reason + stop + u' ' + kMayHavePrinted);
}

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

// Following was cancelled while CUPS could not say where the job stood: it
// may still wait, and print while nobody follows it.
class WithdrawalUnconfirmed : public Cancelled {};

}  // namespace sendora
