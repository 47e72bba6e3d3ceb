#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "printing/JobLines.h"
#include "printing/PrinterCondition.h"
#include "printing/PrinterParsing.h"
#include "printing/PrinterService.h"
#include "printing/PrintingRecords.h"
#include "printing/ToolArguments.h"
#include "support/Cancelled.h"
#include "support/ErrorMatching.h"
#include "support/Outcome.h"

namespace sendora {
namespace {

constexpr auto kCancel = "/usr/bin/cancel";
constexpr double kTimeLimit = 1800.0;
constexpr double kReportInterval = 30.0;
constexpr double kPollPause = 3.0;

constexpr auto kDidNotComeBack =
    "Your printer didn't come back within 30 minutes, so the job was cancelled. Nothing will print later.";
constexpr auto kStatusUnreadable = "Could not read CUPS job or printer status. The job was cancelled.";
constexpr auto kCancelledLocally = "The job was cancelled on this computer";
constexpr auto kCancelledWhilePrinting =
    "The job was cancelled on this computer after it began printing, so part of it may have printed. It will not be "
    "printed again on this computer.";
constexpr auto kMonitorFailed = "Could not monitor the job on this computer. The job was cancelled.";
constexpr auto kCouldNotCancel =
    "Couldn't cancel the job on this computer — it may still print when the printer comes back.";
// Said of a job that began: what it may have left on paper is told with it.
constexpr auto kCouldNotPrintDocument = "Your printer couldn't print this document, so the job was cancelled.";
constexpr auto kEndedWithErrors =
    "Your printer couldn't finish this document; part of it may have printed. Check the printer before retrying.";
constexpr auto kNotConfirmed =
    "CUPS couldn't confirm that this job printed: the printer lost track of it. Check the printer before retrying.";

}  // namespace

struct PrinterService::FollowState {
  double deadline;
  QString lastReported;
  double lastReportTime = -std::numeric_limits<double>::infinity();
  // Whether the queue told, when the job was submitted, that its printer
  // once lost a job: CUPS keeps saying so for every job after. Only the
  // first look counts: CUPS tells of a loss of this very job on the queue a
  // moment before it completes the job. None until the queue was looked at.
  std::optional<bool> knewOfLostJobs = std::nullopt;
  // Whether a poll read the job as begun: at a stop, that is proof enough
  // that some of it is on paper, whatever CUPS can or cannot tell by then.
  bool seenBegun = false;
};

QCoro::Task<PrintResult> PrinterService::followJob(QString id, QString queue, WaitingCallback onWaiting,
                                                   std::stop_token token) const {
  const PrinterService self = *this;
  FollowState state{self.now() + kTimeLimit, {}};
  while (self.now() < state.deadline) {
    const Outcome<std::optional<PrintResult>> outcome =
        co_await outcomeOf(self.poll(id, queue, onWaiting, state, token));
    const std::exception_ptr failure = outcome.failure();
    if (failure && (holds<Cancelled>(failure) || token.stop_requested()))
      co_await self.stopFollowing(id, queue, state.seenBegun);
    if (failure) {
      const Withdrawal withdrawal = co_await self.withdrawToEnd(id, queue, Printing::withdraw, token);
      co_return withdrawal.result(kMonitorFailed);
    }
    if (outcome.value()) co_return *outcome.value();
  }
  co_return co_await self.cancelAndFail(id, queue, kDidNotComeBack, token);
}

QCoro::Task<std::optional<PrintResult>> PrinterService::poll(const QString& id, const QString& queue,
                                                             const WaitingCallback& onWaiting, FollowState& state,
                                                             std::stop_token token) const {
  if (token.stop_requested()) throw Cancelled();
  const QStringList completedListArguments{"-W", "completed", "-o" + queue};
  const CommandResult pending = co_await runner->run(kLpstat, pendingListArguments(queue), token);
  const CommandResult completed = co_await runner->run(kLpstat, completedListArguments, token);
  if (!pending.succeeded() || !completed.succeeded())
    co_return co_await cancelAndFail(id, queue, kStatusUnreadable, token);
  // In neither list, CUPS let the job go and kept no history of it
  // (PreserveJobHistory No, or MaxJobs reached); its own record, asked a
  // moment later, may still tell how it ended.
  if (printerparsing::namesJob(completed.output, id) || !printerparsing::namesJob(pending.output, id)) {
    const std::optional<PrintResult> ended = co_await finished(id, queue, state, token);
    if (ended) co_return ended;
  }

  const QStringList statusArguments{"-l", "-p" + queue};
  const CommandResult status = co_await runner->run(kLpstat, statusArguments, token);
  if (!status.succeeded()) co_return co_await cancelAndFail(id, queue, kStatusUnreadable, token);
  const QList<LocalPrinter> printers = printerparsing::parse(queue, {}, status.output, {});
  const PrinterCondition condition = PrinterCondition::of(printers.isEmpty() ? nullptr : &printers.front());
  if (condition.isBlocked()) co_return co_await cancelAndFail(id, queue, condition.message, token);
  if (!state.knewOfLostJobs) state.knewOfLostJobs = status.output.contains(JobHistory::kMissingJobHistory);
  // CUPS stopped the job (a filter could not read the document) and prints
  // the queue's other jobs: the printer's states are theirs, and this job
  // would wait for nothing.
  const JobHistory::Record record = co_await history->record(id, queue, token);
  if (record.stage == JobHistory::Stage::printing) state.seenBegun = true;
  if (record.isStopped) co_return co_await cancelAndFail(id, queue, kCouldNotPrintDocument, token);

  co_await offer(condition.message, onWaiting, state);
  const double remaining = state.deadline - now();
  if (remaining > 0) co_await sleep(std::min(remaining, kPollPause), token);
  co_return std::nullopt;
}

// A stop must not cut a document off half-way: a job CUPS has begun to
// print stays to finish, and reads as printed when the service hands it out
// again. A job still waiting goes, so that nothing prints while nobody
// follows it. A job seen begun stays even when CUPS cannot be asked now (a
// cupsd that stops puts the job it prints back in the queue).
QCoro::Task<void> PrinterService::stopFollowing(QString id, QString queue, bool seenBegun) const {
  const PrinterService self = *this;
  if (seenBegun) throw Cancelled();
  throwAfterStop(co_await self.withdrawToEnd(id, queue, Printing::leave));
}

// Nobody watched the job to its end (it may have begun unseen, in this run
// or an earlier one): only CUPS's own word that it waits lets it go.
QCoro::Task<void> PrinterService::stopUnwatched(QString id, QString queue) const {
  const PrinterService self = *this;
  throwAfterStop(co_await self.withdrawToEnd(id, queue, Printing::leaveUnlessWaiting));
}

void PrinterService::throwAfterStop(const Withdrawal& withdrawal) {
  if (withdrawal.nothingPrinted()) throw JobWithdrawn();
  if (withdrawal.before == JobHistory::Stage::unknown) throw WithdrawalUnconfirmed();
  throw Cancelled();
}

// The completed list also holds cancelled and aborted jobs; only a job the
// print system does not call cancelled or aborted counts as printed. An
// aborted job failed in a filter or the backend: nobody here cancelled it.
// Either way CUPS let it go without completing it, and only one that had
// not begun left nothing on paper: a job printed in part must not print
// again in full when the service hands it out again.
QCoro::Task<std::optional<PrintResult>> PrinterService::finished(const QString& id, const QString& queue,
                                                                 const FollowState& state,
                                                                 std::stop_token token) const {
  const JobHistory::Record record = co_await history->record(id, queue, token);
  switch (record.stage) {
    case JobHistory::Stage::cancelled:
      co_return PrintResult::unprinted(kCancelledLocally);
    case JobHistory::Stage::cancelledWhilePrinting:
      co_return PrintResult::notKnown(kCancelledWhilePrinting);
    case JobHistory::Stage::aborted:
      co_return PrintResult::unprinted(PrinterCondition::driverFailing().message);
    case JobHistory::Stage::abortedWhilePrinting:
      co_return PrintResult::mayHavePrinted(PrinterCondition::driverFailing().message);
    // Listed as ended a moment ago and forgotten since, or never kept: a
    // completed job with no record of how it went is no proof of a print.
    case JobHistory::Stage::unknown:
      co_return PrintResult::notKnown(kNoRecordKept);
    // Asked between the list and the record, CUPS may say it waits again
    // (it went back to pending) or is printing: the next poll sees.
    case JobHistory::Stage::waiting:
    case JobHistory::Stage::printing:
      co_return std::nullopt;
    case JobHistory::Stage::printed:
      break;
  }
  // CUPS completes some jobs that went wrong; its own record says so.
  if (record.endedWithErrors()) co_return PrintResult::notKnown(kEndedWithErrors);
  // Only a loss the queue did not tell of before is this job's.
  if (record.lostByThePrinter() && !state.knewOfLostJobs.value_or(false))
    co_return PrintResult::notKnown(kNotConfirmed);
  co_return PrintResult::printed();
}

// The first change is offered at once, later ones no more than every 30
// seconds; a refused text stays unreported and is offered again.
QCoro::Task<void> PrinterService::offer(const QString& message, const WaitingCallback& onWaiting,
                                        FollowState& state) const {
  if (message == state.lastReported || now() - state.lastReportTime < kReportInterval) co_return;
  const double offeredAt = now();
  const bool delivered = co_await onWaiting(message);
  if (delivered) state.lastReported = message;
  state.lastReportTime = offeredAt;
}

PrintResult PrinterService::Withdrawal::result(const QString& message) const {
  if (nothingPrinted()) return PrintResult::unprinted(message);
  if (!isGone) return PrintResult::notKnown(kCouldNotCancel);
  return PrintResult::mayHavePrinted(message);
}

QCoro::Task<PrintResult> PrinterService::cancelAndFail(QString id, QString queue, QString message,
                                                       std::stop_token stop) const {
  const PrinterService self = *this;
  const Withdrawal withdrawal = co_await self.withdrawToEnd(id, queue, Printing::withdraw, stop);
  co_return withdrawal.result(message);
}

// Every step runs on `giveUp`, not on the caller's token: a job must not be
// left queued because the task that follows it was stopped. The stage is
// read again once cancel has returned: a waiting job may begin in the time
// cancel takes to start and reach the server, and only CUPS can tell
// afterwards whether it did (a cancelled job can no longer begin). A stop
// that comes while the stage is read turns the withdrawal into a stop's,
// which never cuts a job that began.
QCoro::Task<PrinterService::Withdrawal> PrinterService::withdrawToEnd(QString id, QString queue, Printing printing,
                                                                      std::stop_token stop) const {
  const PrinterService self = *this;
  Withdrawal withdrawal;
  withdrawal.before = co_await self.stageOf(id, queue);
  if (stop.stop_requested()) printing = Printing::leaveUnlessWaiting;
  if (printing == Printing::leave && withdrawal.before == JobHistory::Stage::printing) co_return withdrawal;
  if (printing == Printing::leaveUnlessWaiting && withdrawal.before != JobHistory::Stage::waiting) co_return withdrawal;
  // cancel has no end-of-options marker: an id that reads as an option
  // (which no queue of ours can give) is not passed to it.
  if (!printerparsing::readsAsOption(id)) {
    // Only the checks below decide whether the job is gone.
    const Outcome<CommandResult> cancelled =
        co_await outcomeOf(self.runner->run(kCancel, QStringList(id), self.giveUp));
    withdrawal.isAccepted = !cancelled.failed() && cancelled.value().succeeded();
  }
  withdrawal.after = co_await self.stageOf(id, queue);
  // An unreadable list cannot confirm the withdrawal.
  const Outcome<CommandResult> pending =
      co_await outcomeOf(self.runner->run(kLpstat, pendingListArguments(queue), self.giveUp));
  withdrawal.isGone =
      !pending.failed() && pending.value().succeeded() && !printerparsing::namesJob(pending.value().output, id);
  co_return withdrawal;
}

// What CUPS keeps of the job; unknown when it cannot say or the wait was given up.
QCoro::Task<JobHistory::Stage> PrinterService::stageOf(QString id, QString queue) const {
  const PrinterService self = *this;
  try {
    const JobHistory::Stage stage = co_await self.history->stage(id, queue, self.giveUp);
    co_return stage;
  } catch (const Cancelled&) {
    co_return JobHistory::Stage::unknown;
  }
}

// The queue goes in the option's own argument: lpstat reads a separate
// argument that begins with "-" as its next option, never as the queue.
QStringList PrinterService::pendingListArguments(const QString& queue) { return {"-W", "not-completed", "-o" + queue}; }

}  // namespace sendora
