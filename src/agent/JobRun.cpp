#include "agent/JobRun.h"

#include <exception>
#include <filesystem>
#include <utility>

#include <QFile>

#include "printing/PrinterError.h"
#include "printing/PrintingRecords.h"
#include "printing/TemporaryDocument.h"
#include "support/Cancelled.h"
#include "support/DecodingError.h"
#include "support/ErrorMatching.h"
#include "support/Outcome.h"

namespace sendora {
namespace {

constexpr auto kReceived = "received";
constexpr auto kWaitingForPrinter = "Waiting for printer — %1";
constexpr auto kStatusUnconfirmed = "%1 — status unconfirmed";
constexpr auto kAlreadyPrinted = "Already printed";
constexpr auto kCouldNotPrepare = "Could not prepare document for printing.";
constexpr auto kNotShared = "Printer is not shared from this computer";
constexpr auto kNotSaved = "Could not save the job on this computer. The job was cancelled.";
constexpr auto kLedgerNotJson =
    "Jobs are waiting: the list of printed jobs %1 is not valid JSON. Restore it from a backup, or move it away to "
    "start a new list.";
constexpr auto kLedgerNotPermitted =
    "Jobs are waiting: the list of printed jobs %1 has the wrong permissions. Make it readable and writable by your "
    "user.";
constexpr auto kLedgerUnreadable =
    "Jobs are waiting: the list of printed jobs %1 cannot be read (%2). Check the file and the disk it is on.";

constexpr int kDownloadAttempts = 3;

// Removes the document on every way out of the scope that holds it.
struct RemovalOnExit {
  const TemporaryDocument& document;
  ~RemovalOnExit() { document.remove(); }
};

// `entry`: the ledger's entry written just before lp ran.
PrintRequest printRequest(const PrintJob& job, const PrintedJobStore::Entry& entry) {
  return PrintRequest{.printerName = job.printerName,
                      .title = job.title,
                      .copies = job.copies,
                      .since = PrintedJobStore::unixTime(entry.timestamp),
                      .jobId = job.jobId};
}

// One line for the user: which file, what is wrong with it, what they can do.
QString ledgerProblem(const std::exception_ptr& failure, const QString& file) {
  if (holds<DecodingError>(failure)) return QString(kLedgerNotJson).arg(file);
  const std::optional<std::filesystem::filesystem_error> error = errorAs<std::filesystem::filesystem_error>(failure);
  const std::error_code code = error ? error->code() : std::make_error_code(std::errc::io_error);
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return QString(kLedgerNotPermitted).arg(file);
  }
  return QString(kLedgerUnreadable).arg(file, QString::fromStdString(code.message()));
}

}  // namespace

JobRun::JobRun(JobContext context, JobObserver& observer, PrintJob job, DeviceClient device)
    : context_(std::move(context)), observer_(observer), job_(std::move(job)), device_(std::move(device)) {}

QCoro::Task<void> JobRun::process(std::stop_token stop) {
  record(kReceived);
  const std::optional<PrintedJobStore::Entry> entry = ledgerEntry();
  if (entry && entry->ending == PrintedJobStore::Ending::printed) {
    co_await report(JobState::done, QString(kAlreadyPrinted), stop);
    record(wireText(JobState::done));
    co_return;
  }
  if (entry && !canAskAfter(*entry)) {
    co_await finish(PrintResult::mayHavePrinted(), stop);
    co_return;
  }
  co_await report(JobState::printing, std::nullopt, stop);
  const Outcome<PrintResult> printed = co_await outcomeOf(printUnlessEarlier(entry, stop));
  remember(printed);
  if (printed.failed()) handOnUnconfirmed(printed.failure());
  // Named before it is passed: GCC 12 destroys the temporary of a conditional
  // twice when the conditional is an argument inside a co_await.
  const PrintResult outcome = printed.failed() ? outcomeOfFailure(printed.failure(), stop) : printed.value();
  const Outcome<> finished = co_await outcomeOf(finish(outcome, stop));
  if (finished.failed() && (stop.stop_requested() || isUnauthorized(finished.failure()))) {
    co_await withdrawUnreported(outcome);
  }
  if (finished.failed()) std::rethrow_exception(finished.failure());
}

// Stopped, or refused by the service, before it heard how the job ended, the
// run would leave a job whose end nobody knows, such as one CUPS did not
// confirm withdrawn, waiting with nobody to follow it: it goes as at any
// stop, and the ledger follows what that withdrawal proves.
QCoro::Task<void> JobRun::withdrawUnreported(PrintResult outcome) {
  if (outcome.evidence != Evidence::notKnown || cupsJobID_.isEmpty()) co_return;
  const Outcome<> withdrawn = co_await outcomeOf(context_.printing.stopUnwatched(cupsJobID_, job_.printerName));
  if (holds<JobWithdrawn>(withdrawn.failure())) forget();
  handOnUnconfirmed(withdrawn.failure());
}

void JobRun::handOnUnconfirmed(const std::exception_ptr& failure) {
  if (!holds<WithdrawalUnconfirmed>(failure) || cupsJobID_.isEmpty()) return;
  observer_.withdrawalUnconfirmed(UnwithdrawnJob{job_.jobId, context_.origin, cupsJobID_, job_.printerName});
}

std::optional<PrintedJobStore::Entry> JobRun::ledgerEntry() {
  try {
    std::optional<PrintedJobStore::Entry> entry = context_.ledger.find(job_.jobId, context_.origin);
    observer_.ledgerProblem(std::nullopt);
    return entry;
  } catch (...) {
    observer_.ledgerProblem(ledgerProblem(std::current_exception(), context_.ledger.file()));
    throw;
  }
}

// CUPS can be asked about a job it named, or one lp was about to queue;
// earlier versions of this program marked a job submitted without its id
// or its ending, and a job that ended unknown stays so.
bool JobRun::canAskAfter(const PrintedJobStore::Entry& entry) {
  return entry.ending == PrintedJobStore::Ending::open && (!entry.cupsJobID.isEmpty() || !entry.submitted);
}

// An earlier run handed the job to CUPS, or was about to, and did not see it
// end: what CUPS did with that copy decides, and only a copy proved
// unprinted lets the job print anew.
QCoro::Task<PrintResult> JobRun::printUnlessEarlier(std::optional<PrintedJobStore::Entry> entry, std::stop_token stop) {
  if (entry) {
    PrintResult earlier = co_await followEarlier(*entry, stop);
    // Printed, the earlier copy is the job: nothing printed anew.
    if (earlier.evidence == Evidence::printed) earlier.message = kAlreadyPrinted;
    if (earlier.evidence != Evidence::notPrinted) co_return earlier;
    forget();
  }
  const PrintResult printed = co_await printAndFollow(stop);
  co_return printed;
}

// Only the copy CUPS shows is followed. An id the ledger took may since
// have gone to another job, after CUPS lost its history: that job tells
// nothing of this one. And a copy not in CUPS is no proof that none comes:
// an lp of an agent that crashed runs on, for as long as CUPS keeps it
// waiting, and may queue the job yet.
QCoro::Task<PrintResult> JobRun::followEarlier(PrintedJobStore::Entry entry, std::stop_token stop) {
  const PrintRequest request = printRequest(job_, entry);
  JobHistory::Sighting sighting;
  if (entry.cupsJobID.isEmpty()) {
    sighting = co_await context_.printing.lookFor(request, stop);
  } else {
    sighting = co_await context_.printing.lookUp(entry.cupsJobID, request, request.since, stop);
  }
  switch (sighting.kind) {
    case JobHistory::Sighting::Kind::found:
      if (sighting.isHeld) co_return co_await releaseEarlier(request, sighting.id, stop);
      co_return co_await followSubmitted(sighting.id, stop);
    case JobHistory::Sighting::Kind::absent:
      if (!entry.cupsJobID.isEmpty()) co_return PrintResult::notKnown(PrinterService::kNoRecordKept);
      break;
    case JobHistory::Sighting::Kind::notKnown:
      break;
  }
  co_return PrintResult::mayHavePrinted();
}

// The earlier run stopped between lp and the release: the job is still held.
QCoro::Task<PrintResult> JobRun::releaseEarlier(PrintRequest request, QString cupsJobID, std::stop_token stop) {
  const PrintResult released = co_await context_.printing.release(request, cupsJobID, stop);
  if (!released.cupsJobID) co_return released;
  co_return co_await followSubmitted(*released.cupsJobID, stop);
}

QCoro::Task<PrintResult> JobRun::printAndFollow(std::stop_token stop) {
  const PrinterCheck before = co_await checkPrinter(stop);
  if (before.condition.isBlocked()) co_return PrintResult::unprinted(before.condition.message);
  const TemporaryDocument document(context_.temporaryRoot);
  const RemovalOnExit removal{document};
  co_await download(document.file(), stop);
  // The download may have taken a while; the printer may have stopped meanwhile.
  const PrinterCheck after = co_await checkPrinter(stop);
  if (after.condition.isBlocked()) co_return PrintResult::unprinted(after.condition.message);
  const PrintedJobStore::Entry entry = context_.ledger.record(job_.jobId, context_.origin, false);
  cupsJobID_.clear();
  const PrintResult submitted =
      co_await context_.printing.printDocument(printRequest(job_, entry), document.file(), after.printers, stop);
  if (!submitted.cupsJobID) co_return submitted;
  const PrintResult followed = co_await followSubmitted(*submitted.cupsJobID, stop);
  co_return followed;
}

QCoro::Task<PrintResult> JobRun::followSubmitted(QString cupsJobID, std::stop_token stop) {
  cupsJobID_ = cupsJobID;
  const Outcome<> remembered =
      outcomeOf([this] { context_.ledger.record(job_.jobId, context_.origin, true, cupsJobID_); });
  if (remembered.failed()) {
    // A job the ledger cannot hold could print a second time later: withdraw it.
    const PrintResult withdrawn = co_await context_.printing.cancelAndFail(cupsJobID, job_.printerName, kNotSaved);
    co_return withdrawn;
  }
  record(wireText(JobState::printing));
  const PrinterService::WaitingCallback onWaiting = [this, stop](QString message) {
    return reportWaiting(message, stop);
  };
  const PrintResult followed = co_await context_.printing.followJob(cupsJobID, job_.printerName, onWaiting, stop);
  co_return followed;
}

QCoro::Task<JobRun::PrinterCheck> JobRun::checkPrinter(std::stop_token stop) {
  const QList<LocalPrinter> found = co_await context_.printing.discover(stop);
  if (stop.stop_requested()) throw Cancelled();
  observer_.printersFound(found);
  co_return PrinterCheck{found, conditionOf(findNamed(found, job_.printerName))};
}

// A printer the user does not share is, for the service, as good as absent.
PrinterCondition JobRun::conditionOf(const LocalPrinter* printer) const {
  if (printer && !context_.sharing.isShared(printer->name)) return PrinterCondition::blocked(kNotShared);
  return PrinterCondition::of(printer);
}

// Submission and following throw nothing but Cancelled: whatever else went
// wrong came before lp.
PrintResult JobRun::outcomeOfFailure(const std::exception_ptr& failure, std::stop_token stop) const {
  if (stop.stop_requested()) throw Cancelled();
  if (holds<Cancelled>(failure) || isUnauthorized(failure)) std::rethrow_exception(failure);
  return PrintResult::unprinted(kCouldNotPrepare);
}

// A stop leaves the entry as it is, for the next hand-out to ask CUPS;
// only a withdrawal confirmed at the stop says how the job ended.
void JobRun::remember(const Outcome<PrintResult>& printed) {
  if (printed.failed()) {
    if (holds<JobWithdrawn>(printed.failure())) forget();
    return;
  }
  switch (printed.value().evidence) {
    case Evidence::notPrinted:
      return forget();
    case Evidence::printed:
      return settle(PrintedJobStore::Ending::printed);
    case Evidence::notKnown:
      return settle(PrintedJobStore::Ending::notKnown);
  }
}

// A failed write keeps the entry open, so the job is not printed again
// until CUPS is asked: safer than printing it twice.
void JobRun::forget() {
  try {
    context_.ledger.forget(job_.jobId, context_.origin);
  } catch (...) {
  }
}

void JobRun::settle(PrintedJobStore::Ending ending) {
  try {
    if (context_.ledger.contains(job_.jobId, context_.origin)) {
      context_.ledger.settle(job_.jobId, context_.origin, ending, cupsJobID_);
    }
  } catch (...) {
  }
}

QCoro::Task<void> JobRun::finish(PrintResult outcome, std::stop_token stop) {
  // Stopped by an unlink, which empties the rows: no row of this job comes back.
  if (stop.stop_requested()) throw Cancelled();
  const QString state = wireText(outcome.state);
  const QString reason = outcome.state == JobState::failed ? outcome.message.value_or(QString()) : QString();
  record(state, reason);
  const Outcome<> reported = co_await outcomeOf(report(outcome.state, outcome.message, stop));
  if (!reported.failed()) co_return;
  if (!stop.stop_requested()) record(QString(kStatusUnconfirmed).arg(state), reason);
  std::rethrow_exception(reported.failure());
}

QCoro::Task<void> JobRun::report(JobState state, std::optional<QString> message, std::stop_token stop) {
  const auto send = [this, state, message](std::stop_token attemptStop) -> QCoro::Task<void> {
    // A stopped job tells the service nothing more.
    if (attemptStop.stop_requested()) throw Cancelled();
    return device_.status(job_.jobId, state, message, attemptStop);
  };
  co_await retrying(send, jobsPolicy(), context_.clock, stop);
  observer_.reportDelivered();
}

// Written to the file as it arrives: a large document never sits in memory.
QCoro::Task<void> JobRun::download(const QString& file, std::stop_token stop) {
  RetryPolicy policy = jobsPolicy();
  policy.attempts = kDownloadAttempts;
  QFile into(file);
  if (!into.open(QIODevice::WriteOnly)) throw PrinterError::temporaryFileFailed();
  const auto fetch = [this, &into](std::stop_token attemptStop) { return device_.document(job_, into, attemptStop); };
  co_await retrying(fetch, policy, context_.clock, stop);
}

// Each request that waits to be tried again is told, so that the owner can
// show the jobs failing until the next report gets through.
RetryPolicy JobRun::jobsPolicy() const {
  return RetryPolicy{
      .beforeWait = [&observer = observer_](const std::exception_ptr& failure) { observer.requestRetrying(failure); }};
}

// The job's task token only aborts a request still in flight when the job is
// stopped; the text is offered again later when it did not get through.
QCoro::Task<bool> JobRun::reportWaiting(QString message, std::stop_token stop) {
  record(message.isEmpty() ? wireText(JobState::printing) : QString(kWaitingForPrinter).arg(message));
  const Outcome<> delivered = co_await outcomeOf(device_.status(job_.jobId, JobState::printing, message, stop));
  co_return !delivered.failed();
}

void JobRun::record(const QString& state, const QString& reason) {
  observer_.rowChanged(RecentJob{job_.jobId, job_.title, state, job_.printerName, reason});
}

}  // namespace sendora
