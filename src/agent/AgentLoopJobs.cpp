/*
 * Carries one print job from its hand-out to its final report: a ledger check, printer checks
 * around the download, submission to CUPS, following, and the outcome sent back. Results travel up
 * as return values, while exceptions carry cancellation and errors to process(), which decides
 * which of them become a failed report. Failures are kept in an exception_ptr and handled after
 * the catch block, because C++ allows no co_await inside a handler. The ledger, keyed by job ID
 * and base URL, guards against printing twice; recentJobs_ mirrors the progress for the window.
 */
#include <algorithm>
#include <exception>

#include "agent/AgentLoop.h"
#include "printing/JobWithdrawn.h"
#include "printing/TemporaryDocument.h"
#include "support/Cancelled.h"
#include "support/ErrorMatching.h"

namespace sendora {
namespace {

constexpr auto kReceived = "received";
constexpr auto kWaitingForPrinter = "Waiting for printer — %1";
constexpr auto kStatusUnconfirmed = "%1 — status unconfirmed";
constexpr auto kAlreadyPrinted = "Already printed";
constexpr auto kCouldNotPrepare = "Could not prepare document for printing.";
constexpr auto kNotSaved = "Could not save the job on your Mac. The job was cancelled.";

constexpr qsizetype kKeptRows = 5;
// Counts the first try: attempts 1 and 2 may be followed by a wait, a failure of attempt 3 is
// final.
constexpr int kDownloadAttempts = 3;

// Removes the document on every way out of the scope that holds it.
struct RemovalOnExit {
  // Held by reference, so the document must be declared before the guard; locals are destroyed in
  // reverse order.
  const TemporaryDocument& document;
  ~RemovalOnExit() { document.remove(); }
};

PrintRequest printRequest(const PrintJob& job) { return PrintRequest{job.printerName, job.title, job.copies}; }

}  // namespace

QCoro::Task<void> AgentLoop::process(PrintJob job, QString deviceToken, std::stop_token stop) {
  record(job, kReceived);
  const bool printed = printedJobs_->contains(job.jobId, baseURL_);
  if (printed) {
    co_await report(job, JobState::done, QString(kAlreadyPrinted), deviceToken, stop);
    record(job, wireText(JobState::done));
    co_return;
  }
  co_await report(job, JobState::printing, std::nullopt, deviceToken, stop);
  std::optional<Outcome> outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await printAndFollow(job, deviceToken, stop);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The stop is tested first, so even a JobWithdrawn ends as Cancelled here and no final report
    // is sent. Without a stop, Cancelled and unauthorized errors go on to the caller, and
    // everything else becomes a failed outcome.
    if (stop.stop_requested()) throw Cancelled();
    if (holds<Cancelled>(failure) || isUnauthorized(failure)) std::rethrow_exception(failure);
    outcome = Outcome{JobState::failed, QString(kCouldNotPrepare)};
  }
  co_await finishJob(job, *outcome, deviceToken, stop);
}

QCoro::Task<AgentLoop::Outcome> AgentLoop::printAndFollow(PrintJob job, QString deviceToken, std::stop_token stop) {
  // Checked before the download too, so that a blocked printer costs no transfer.
  const PrinterCheck before = co_await checkPrinter(job, stop);
  if (before.condition.isBlocked()) co_return Outcome{JobState::failed, before.condition.message};
  const QByteArray data = co_await download(job, deviceToken, stop);
  const TemporaryDocument document(data, temporaryRoot_);
  // Lives in the coroutine frame across the awaits below: the file stays until following has
  // ended, and also goes on an early return or an exception.
  const RemovalOnExit removal{document};
  // The download may have taken a while; the printer may have stopped meanwhile.
  const PrinterCheck after = co_await checkPrinter(job, stop);
  if (after.condition.isBlocked()) co_return Outcome{JobState::failed, after.condition.message};
  // Written before the submission: if the ledger throws here, nothing has reached CUPS and
  // process() reports the job as failed.
  printedJobs_->record(job.jobId, baseURL_, false);
  const PrintResult submitted =
      co_await printerService_.printDocument(printRequest(job), document.file(), after.printers, stop);
  // Without a CUPS job ID there is nothing to follow, so the submission's own state and message
  // are the outcome.
  if (!submitted.cupsJobID) co_return Outcome{submitted.state, submitted.message};
  const PrintResult followed = co_await followSubmitted(job, *submitted.cupsJobID, deviceToken, stop);
  co_return Outcome{followed.state, followed.message};
}

QCoro::Task<PrintResult> AgentLoop::followSubmitted(PrintJob job, QString cupsJobID, QString deviceToken,
                                                    std::stop_token stop) {
  bool remembered = true;
  try {
    // The entry is written again, now with true, because CUPS has given the job an ID.
    printedJobs_->record(job.jobId, baseURL_, true);
  } catch (...) {
    remembered = false;
  }
  if (!remembered) {
    // A job the ledger cannot hold could print a second time later: withdraw it.
    const PrintResult withdrawn = co_await printerService_.cancelAndFail(cupsJobID, job.printerName, kNotSaved);
    co_return withdrawn;
  }
  record(job, wireText(JobState::printing));
  // The job, token and message are copied into reportWaiting()'s own frame, so its task does not
  // need this lambda to stay alive.
  const PrinterService::WaitingCallback onWaiting = [this, job, deviceToken, stop](QString message) {
    return reportWaiting(job, message, deviceToken, stop);
  };
  std::optional<PrintResult> followed;
  std::exception_ptr failure;
  try {
    followed = co_await printerService_.followJob(cupsJobID, job.printerName, onWaiting, stop);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return *followed;
  // Only a confirmed withdrawal removes the entry; after any other failure the job may have
  // printed, so the entry stays.
  if (holds<JobWithdrawn>(failure)) forgetWithdrawn(job);
  std::rethrow_exception(failure);
}

// Following was stopped and the job confirmed withdrawn, so nothing of it
// printed and no final report follows. Kept in the ledger, the job would be
// answered "already printed" when the service hands it out again.
void AgentLoop::forgetWithdrawn(const PrintJob& job) {
  try {
    printedJobs_->forget(job.jobId, baseURL_);
  } catch (...) {
    // The entry stays: the job is then refused later, which is safer than printing it twice.
  }
}

QCoro::Task<AgentLoop::PrinterCheck> AgentLoop::checkPrinter(PrintJob job, std::stop_token stop) {
  const QList<LocalPrinter> found = co_await printerService_.discover(stop);
  if (stop.stop_requested()) throw Cancelled();
  assign(printers_, found);
  const auto named = std::find_if(found.begin(), found.end(),
                                  [&](const LocalPrinter& printer) { return printer.name == job.printerName; });
  // The name must match exactly; a printer that is no longer found is judged through a null
  // pointer.
  co_return PrinterCheck{found, PrinterCondition::of(named == found.end() ? nullptr : &*named)};
}

QCoro::Task<void> AgentLoop::finishJob(PrintJob job, Outcome outcome, QString deviceToken, std::stop_token stop) {
  const QString state = wireText(outcome.state);
  // The row shows the outcome at once, while the report may still be retrying.
  record(job, state);
  std::exception_ptr failure;
  try {
    co_await report(job, outcome.state, outcome.message, deviceToken, stop);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (!stop.stop_requested()) record(job, QString(kStatusUnconfirmed).arg(state));
  std::rethrow_exception(failure);
}

// Sets no limit on attempts: it ends when the service accepts the state, the task is stopped, or a
// failure is not transient. A caller that gets past it therefore knows the state was delivered.
QCoro::Task<void> AgentLoop::report(PrintJob job, JobState state, std::optional<QString> message, QString deviceToken,
                                    std::stop_token stop) {
  RetryBackoff backoff;
  for (;;) {
    if (stop.stop_requested()) throw Cancelled();
    std::exception_ptr failure;
    try {
      co_await client_.status(job.jobId, state, message, deviceToken, stop);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      markRecovered(kJobsSource);
      co_return;
    }
    if (stop.stop_requested()) throw Cancelled();
    if (!isTransient(failure)) std::rethrow_exception(failure);
    markFailing(kJobsSource);
    co_await clock_->sleep(backoff.next(failure), stop);
  }
}

QCoro::Task<QByteArray> AgentLoop::download(PrintJob job, QString deviceToken, std::stop_token stop) {
  RetryBackoff backoff;
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      const QByteArray data = co_await client_.document(job, deviceToken, stop);
      co_return data;
    } catch (...) {
      failure = std::current_exception();
    }
    if (stop.stop_requested()) throw Cancelled();
    if (attempt == kDownloadAttempts || !isTransient(failure)) std::rethrow_exception(failure);
    // Cleared by the next report that gets through.
    markFailing(kJobsSource);
    co_await clock_->sleep(backoff.next(failure), stop);
  }
}

// The job's task token only aborts a request still in flight when the job is
// stopped; the text is offered again later when it did not get through.
QCoro::Task<bool> AgentLoop::reportWaiting(PrintJob job, QString message, QString deviceToken, std::stop_token stop) {
  record(job, message.isEmpty() ? wireText(JobState::printing) : QString(kWaitingForPrinter).arg(message));
  bool delivered = true;
  try {
    co_await client_.status(job.jobId, JobState::printing, message, deviceToken, stop);
  } catch (...) {
    // Any failure, even a refused token, becomes false here, so it does not end the following of
    // the job.
    delivered = false;
  }
  co_return delivered;
}

void AgentLoop::record(const PrintJob& job, const QString& state) {
  QList<RecentJob> rows = recentJobs_;
  // Removing the old row first keeps one row per job. With rows A to E, an update of C gives C, A,
  // B, D, E; a new job F gives F, A, B, C, D.
  rows.removeIf([&](const RecentJob& row) { return row.id == job.jobId; });
  rows.prepend(RecentJob{job.jobId, job.title, state});
  assign(recentJobs_, rows.first(std::min(rows.size(), kKeptRows)));
}

}  // namespace sendora
