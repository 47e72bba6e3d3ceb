#include "printing/PrinterService.h"

#include <QLatin1StringView>
#include <algorithm>

#include "printing/CupsDestinations.h"
#include "printing/CupsJobHistory.h"
#include "printing/JobLines.h"
#include "printing/PrinterCondition.h"
#include "printing/PrinterError.h"
#include "printing/PrinterParsing.h"
#include "printing/ProcessCommandRunner.h"
#include "printing/ToolArguments.h"
#include "support/Cancelled.h"
#include "support/ErrorMatching.h"
#include "support/Outcome.h"
#include "support/PosixClock.h"

namespace sendora {
namespace {

constexpr auto kLp = "/usr/bin/lp";
// Held until CUPS has the job's own title: lp's arguments are everybody's to read.
constexpr auto kHold = "-H";
constexpr auto kIndefinitely = "indefinite";
constexpr auto kInvalidJob = "Invalid print job";
constexpr auto kCouldNotRun = "Could not run the local print command.";
constexpr auto kSpoolerExited = "Local spooler exited with code %1.";
constexpr auto kSpoolerKilled = "Local spooler was ended by signal %1.";
constexpr auto kSpoolerKilledMayHavePrinted =
    "Local spooler was ended by signal %1 after it may have queued the job, so it may have printed. It will not be "
    "printed again on this computer.";
// lp's own words for a queue that refuses jobs.
constexpr auto kNotAcceptingJobs = QLatin1StringView("is not accepting jobs");
constexpr auto kNotIdentified = "Could not identify the CUPS job after submission. Check the printer before retrying.";
constexpr auto kNotIdentifiedMayHavePrinted =
    "Could not identify the CUPS job after submission, so it may have printed. It will not be printed again on this "
    "computer.";
constexpr auto kNotReleased = "Could not hand the job over to CUPS. The job was cancelled.";

bool isValid(const PrintRequest& job) {
  return job.copies >= 1 && !job.title.contains(QChar(u'\0')) && !job.printerName.contains(QChar(u'\0'));
}

}  // namespace

PrinterService PrinterService::system() {
  return PrinterService{.runner = std::make_shared<ProcessCommandRunner>(),
                        .now = nowOf(PosixClock::awake()),
                        .sleep = sleepOf(PosixClock::continuous()),
                        .history = std::make_shared<CupsJobHistory>(),
                        .giveUp = {},
                        .records = CupsDestinations::read,
                        .remembered = std::make_shared<RememberedRecords>()};
}

QCoro::Task<QList<LocalPrinter>> PrinterService::discover(std::stop_token token) const {
  const PrinterService self = *this;
  // Braced argument lists stay out of co_await expressions: GCC 12 cannot compile them there.
  const QStringList queuesArguments{"-e"}, defaultArguments{"-d"}, detailsArguments{"-l", "-p"}, devicesArguments{"-v"};
  const CommandResult queues = co_await self.runner->run(kLpstat, queuesArguments, token);
  if (!queues.succeeded()) throw PrinterError::discoveryFailed();
  const CommandResult defaultOutput = co_await self.runner->run(kLpstat, defaultArguments, token);
  const CommandResult details = co_await self.runner->run(kLpstat, detailsArguments, token);
  const bool noQueues = !details.succeeded() && printerparsing::listsNoDestinations(details.output);
  if (!details.succeeded() && !noQueues) throw PrinterError::discoveryFailed();
  const CommandResult devices = co_await self.runner->run(kLpstat, devicesArguments, token);
  const QString detailsOutput = noQueues ? QString() : details.output;
  const QString devicesOutput = devices.succeeded() ? devices.output : QString();
  const auto parsed = [&](const DestinationRecords& records) {
    return printerparsing::parse(queues.output, defaultOutput.output, detailsOutput, devicesOutput, records);
  };
  if (!self.records) co_return parsed({});
  const QStringList statusOutput{queues.output, detailsOutput, devicesOutput};
  const DestinationRecords records = co_await self.recordsFor(statusOutput, queues.output, token);
  co_return parsed(records);
}

QCoro::Task<DestinationRecords> PrinterService::recordsFor(QStringList statusOutput, QString queues,
                                                           std::stop_token token) const {
  const PrinterService self = *this;
  if (self.remembered && self.remembered->statusOutput == statusOutput) co_return self.remembered->records;
  DestinationRecords records = co_await self.records(CupsDestinations::Scope::queues, token);
  // A destination CUPS keeps no queue for is a printer it found on the
  // network: only the browse that found it tells what it is.
  const QList<LocalPrinter> listed = printerparsing::parse(queues, {}, {}, {});
  const auto isFound = [&](const LocalPrinter& printer) { return !records.contains(printer.name); };
  if (std::any_of(listed.begin(), listed.end(), isFound)) {
    records = co_await self.records(CupsDestinations::Scope::queuesAndNetwork, token);
  }
  // An empty answer is CUPS that did not answer in time: asked again next time.
  if (self.remembered && !records.isEmpty()) *self.remembered = RememberedRecords{statusOutput, records};
  co_return records;
}

QCoro::Task<PrintResult> PrinterService::printDocument(PrintRequest job, QString file, QList<LocalPrinter> printers,
                                                       std::stop_token token) const {
  const PrinterService self = *this;
  // A name that reads as an option is never a queue of ours, whatever the list holds.
  const LocalPrinter* printer =
      printerparsing::readsAsOption(job.printerName) ? nullptr : findNamed(printers, job.printerName);
  const PrinterCondition condition = PrinterCondition::of(printer);
  if (condition.isBlocked()) co_return PrintResult::unprinted(condition.message);
  if (!isValid(job)) co_return PrintResult::unprinted(kInvalidJob);
  if (token.stop_requested()) throw Cancelled();

  const QStringList arguments{"-d", job.printerName, "-n", QString::number(job.copies), kHold, kIndefinitely,
                              "-t", job.heldTitle(), file};
  const Outcome<CommandResult> ran = co_await outcomeOf(self.runner->run(kLp, arguments, token));
  if (holds<Cancelled>(ran.failure())) co_await self.stopSubmitting(job, std::nullopt);
  // Anything but a cancellation means lp never started.
  if (ran.failed()) co_return PrintResult::unprinted(kCouldNotRun);
  const CommandResult& submitted = ran.value();
  // The job may be queued by now, but a cancelled caller gets no result.
  if (token.stop_requested()) co_await self.stopSubmitting(job, submitted);
  // Killed, lp may have queued the job before it could print the number.
  if (submitted.signal != 0) {
    co_return co_await self.findQueued(job, QString(kSpoolerKilled).arg(submitted.signal),
                                       QString(kSpoolerKilledMayHavePrinted).arg(submitted.signal), token);
  }
  // lp refused the job: it removes what it had queued before it gives up.
  if (submitted.exitCode != 0) {
    // The queue began to refuse jobs after it was last looked at.
    if (submitted.output.contains(kNotAcceptingJobs))
      co_return PrintResult::unprinted(PrinterCondition::notAcceptingJobs().message);
    co_return PrintResult::unprinted(QString(kSpoolerExited).arg(submitted.exitCode));
  }
  // Queued, perhaps, under a number lp did not tell.
  const std::optional<QString> id = printerparsing::jobID(submitted.output, job.printerName);
  if (!id) co_return co_await self.findQueued(job, kNotIdentified, kNotIdentifiedMayHavePrinted, token);
  co_return co_await self.release(job, *id, token);
}

// Held, the job has not begun: one CUPS will not release is withdrawn whole.
// A stopped caller's job is not released; one stopped during the release
// may be let go as it is withdrawn, and the withdrawal tells which came first.
QCoro::Task<PrintResult> PrinterService::release(PrintRequest job, QString id, std::stop_token token) const {
  const PrinterService self = *this;
  if (token.stop_requested()) co_await self.stopFollowing(id, job.printerName, false);
  const Outcome<bool> released = co_await outcomeOf(self.history->release(id, job.title, token));
  if (released.failed() || token.stop_requested()) co_await self.stopFollowing(id, job.printerName, false);
  if (!released.value()) co_return co_await self.cancelAndFail(id, job.printerName, kNotReleased);
  co_return PrintResult::submitted(id);
}

// Nobody will follow a job lp queued for a stopped caller: one that has not
// begun goes, as at a stop while following. lp that refused the job left
// nothing queued.
QCoro::Task<void> PrinterService::stopSubmitting(PrintRequest job, std::optional<CommandResult> submitted) const {
  const PrinterService self = *this;
  if (submitted && submitted->signal == 0 && submitted->exitCode != 0) throw JobWithdrawn();
  std::optional<QString> id =
      submitted && submitted->succeeded() ? printerparsing::jobID(submitted->output, job.printerName) : std::nullopt;
  if (!id) {
    const JobHistory::Sighting sighting = co_await self.lookFor(job, self.giveUp);
    if (sighting.kind == JobHistory::Sighting::Kind::absent) throw JobWithdrawn();
    if (sighting.kind == JobHistory::Sighting::Kind::notKnown) throw Cancelled();
    id = sighting.id;
  }
  co_await self.stopFollowing(*id, job.printerName, false);
}

QCoro::Task<JobHistory::Sighting> PrinterService::lookFor(PrintRequest job, std::stop_token token) const {
  const PrinterService self = *this;
  const JobHistory::Listing jobs = co_await self.history->jobsOf(job.printerName, token);
  co_return JobHistory::look(jobs, job.title, job.heldTitle(), job.since);
}

QCoro::Task<JobHistory::Sighting> PrinterService::lookUp(QString id, PrintRequest job, double namedBy,
                                                         std::stop_token token) const {
  const PrinterService self = *this;
  const JobHistory::Listing jobs = co_await self.history->jobsOf(job.printerName, token);
  co_return JobHistory::identify(jobs, id, job.title, job.heldTitle(), namedBy);
}

QCoro::Task<PrintResult> PrinterService::findQueued(PrintRequest job, QString absent, QString unknown,
                                                    std::stop_token token) const {
  const PrinterService self = *this;
  const Outcome<JobHistory::Sighting> looked = co_await outcomeOf(self.lookFor(job, token));
  // The job lp queued before it died must not wait in CUPS for a caller that is gone.
  if (looked.failed() || token.stop_requested()) co_await self.stopSubmitting(job, std::nullopt);
  const JobHistory::Sighting& sighting = looked.value();
  switch (sighting.kind) {
    case JobHistory::Sighting::Kind::found:
      if (sighting.isHeld) co_return co_await self.release(job, sighting.id, token);
      co_return PrintResult::submitted(sighting.id);
    case JobHistory::Sighting::Kind::absent:
      co_return PrintResult::unprinted(absent);
    case JobHistory::Sighting::Kind::notKnown:
      break;
  }
  co_return PrintResult::notKnown(unknown);
}

}  // namespace sendora
