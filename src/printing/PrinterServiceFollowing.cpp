#include <algorithm>
#include <exception>
#include <limits>

#include "printing/JobWithdrawn.h"
#include "printing/PrinterCondition.h"
#include "printing/PrinterParsing.h"
#include "printing/PrinterService.h"
#include "support/Cancelled.h"
#include "support/ErrorMatching.h"
#include "support/TaskHandle.h"

namespace sendora {
namespace {

constexpr auto kCancel = "/usr/bin/cancel";
constexpr double kTimeLimit = 1800.0;
constexpr double kReportInterval = 30.0;
constexpr double kPollPause = 3.0;

constexpr auto kDidNotComeBack =
    "Your printer didn't come back within 30 minutes, so the job was cancelled. Nothing will print later.";
constexpr auto kStatusUnreadable = "Could not read CUPS job or printer status. The job was cancelled.";
constexpr auto kCancelledOnMac = "The job was cancelled on your Mac";
constexpr auto kMonitorFailed = "Could not monitor the job on your Mac. The job was cancelled.";
constexpr auto kCouldNotCancel =
    "Couldn't cancel the job on your Mac — it may still print when the printer comes back.";

}  // namespace

struct PrinterService::FollowState {
  double deadline;
  QString lastReported;
  double lastReportTime = -std::numeric_limits<double>::infinity();
};

QCoro::Task<PrintResult> PrinterService::followJob(QString id, QString queue, WaitingCallback onWaiting,
                                                   std::stop_token token) const {
  const PrinterService self = *this;
  FollowState state{self.now() + kTimeLimit, {}};
  while (self.now() < state.deadline) {
    std::optional<PrintResult> outcome;
    std::exception_ptr failure;
    try {
      outcome = co_await self.poll(id, queue, onWaiting, state, token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const Withdrawal withdrawal = co_await self.withdrawToEnd(id, queue);
      if (holds<Cancelled>(failure) || token.stop_requested()) {
        if (withdrawal.isConfirmed()) throw JobWithdrawn();
        throw Cancelled();
      }
      co_return withdrawal.result(kMonitorFailed);
    }
    if (outcome) co_return *outcome;
  }
  co_return co_await self.cancelAndFail(id, queue, kDidNotComeBack);
}

QCoro::Task<std::optional<PrintResult>> PrinterService::poll(const QString& id, const QString& queue,
                                                             const WaitingCallback& onWaiting, FollowState& state,
                                                             std::stop_token token) const {
  if (token.stop_requested()) throw Cancelled();
  const QStringList completedListArguments{"-W", "completed", "-o" + queue};
  const CommandResult pending = co_await runner->run(kLpstat, pendingListArguments(queue), token);
  const CommandResult completed = co_await runner->run(kLpstat, completedListArguments, token);
  if (pending.exitCode != 0 || completed.exitCode != 0) co_return co_await cancelAndFail(id, queue, kStatusUnreadable);
  if (printerparsing::namesJob(completed.output, id)) co_return co_await finished(id, queue, token);
  // Gone without completing: somebody removed it here, so there is nothing to cancel.
  if (!printerparsing::namesJob(pending.output, id)) co_return PrintResult::failed(kCancelledOnMac);

  const QStringList statusArguments{"-l", "-p" + queue};
  const CommandResult status = co_await runner->run(kLpstat, statusArguments, token);
  if (status.exitCode != 0) co_return co_await cancelAndFail(id, queue, kStatusUnreadable);
  const QList<LocalPrinter> printers = printerparsing::parse(queue, {}, status.output, {});
  const PrinterCondition condition = PrinterCondition::of(printers.isEmpty() ? nullptr : &printers.front());
  if (condition.isBlocked()) co_return co_await cancelAndFail(id, queue, condition.message);

  co_await offer(condition.message, onWaiting, state);
  const double remaining = state.deadline - now();
  if (remaining > 0) co_await sleep(std::min(remaining, kPollPause), token);
  co_return std::nullopt;
}

// The completed list also holds cancelled and aborted jobs; only a job the
// print system does not call cancelled or aborted counts as printed. An
// aborted job failed in a filter or the backend: nobody here cancelled it.
QCoro::Task<std::optional<PrintResult>> PrinterService::finished(const QString& id, const QString& queue,
                                                                 std::stop_token token) const {
  const JobHistory::Ending ending = co_await history->ending(id, queue, token);
  switch (ending) {
    case JobHistory::Ending::cancelled:
      co_return PrintResult::failed(kCancelledOnMac);
    case JobHistory::Ending::aborted:
      co_return PrintResult::failed(PrinterCondition::driverFailing().message);
    case JobHistory::Ending::printed:
    case JobHistory::Ending::unknown:
      break;
  }
  co_return PrintResult{JobState::done, std::nullopt, std::nullopt};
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
  return PrintResult::failed(isGone ? message : QString(kCouldNotCancel));
}

QCoro::Task<PrintResult> PrinterService::cancelAndFail(QString id, QString queue, QString message) const {
  const PrinterService self = *this;
  const Withdrawal withdrawal = co_await self.withdrawToEnd(id, queue);
  co_return withdrawal.result(message);
}

QCoro::Task<PrinterService::Withdrawal> PrinterService::withdrawToEnd(QString id, QString queue) const {
  const PrinterService self = *this;
  // Named, not a temporary: GCC 12 destroys a lambda converted to a
  // std::function argument of a coroutine twice when it is a temporary.
  const std::function<QCoro::Task<Withdrawal>(std::stop_token)> withdrawal = [self, id, queue](std::stop_token token) {
    return self.withdraw(id, queue, token);
  };
  const Withdrawal result = co_await runToEnd(withdrawal);
  co_return result;
}

QCoro::Task<PrinterService::Withdrawal> PrinterService::withdraw(QString id, QString queue,
                                                                 std::stop_token token) const {
  const PrinterService self = *this;
  Withdrawal withdrawal;
  try {
    // cancel has no end-of-options marker: an id that reads as an option
    // (which no queue of ours can give) is not passed to it.
    if (!printerparsing::readsAsOption(id)) {
      const CommandResult cancelled = co_await self.runner->run(kCancel, QStringList(id), token);
      withdrawal.isAccepted = cancelled.exitCode == 0;
    }
  } catch (...) {
    // Only the check below decides whether the job is gone.
  }
  try {
    const CommandResult pending = co_await self.runner->run(kLpstat, pendingListArguments(queue), token);
    withdrawal.isGone = pending.exitCode == 0 && !printerparsing::namesJob(pending.output, id);
  } catch (...) {
    // An unreadable list cannot confirm the withdrawal.
  }
  co_return withdrawal;
}

// The queue goes in the option's own argument: lpstat reads a separate
// argument that begins with "-" as its next option, never as the queue.
QStringList PrinterService::pendingListArguments(const QString& queue) { return {"-W", "not-completed", "-o" + queue}; }

}  // namespace sendora
