#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "printing/CommandRunner.h"
#include "printing/CupsDestinations.h"
#include "printing/DestinationRecord.h"
#include "printing/JobHistory.h"
#include "printing/PrintingRecords.h"
#include "support/Clock.h"
#include "support/LocalPrinter.h"

namespace sendora {

// Local printing through the CUPS command-line tools: discovery, submission,
// following a job and withdrawing it. A plain value; copy it freely. Every
// operation works on a copy of the service, so the caller's value may go
// away while an operation is suspended. Tests fill in the parts they need;
// system() fills in the real ones.
struct PrinterService {
  // Offered a waiting text (or the empty text once the problem clears);
  // answers true when it was delivered and need not be offered again.
  using WaitingCallback = std::function<QCoro::Task<bool>(QString)>;
  // What the print system keeps of its destinations, in the scope asked.
  using Records = std::function<QCoro::Task<DestinationRecords>(CupsDestinations::Scope, std::stop_token)>;

  // Said of a job CUPS no longer tells of, whoever finds it so.
  static constexpr auto kNoRecordKept =
      "CUPS kept no record of how this job ended, so it may have printed. It will not be printed again on this "
      "computer.";

  std::shared_ptr<CommandRunner> runner = nullptr;
  // Measures the time limit of a job.
  NowFunction now = nullptr;
  // The pause between two polls of a job.
  SleepFunction sleep = nullptr;
  // Where a job stands: waiting, printing, or how it left the queue.
  std::shared_ptr<JobHistory> history = nullptr;
  // Withdrawals run to their end whatever happens to the task that asked for
  // them, unless this is stopped: then whoever waits for them can wait no longer.
  std::stop_token giveUp;
  // What discovery takes beyond lpstat: makes and models, whether a queue
  // accepts jobs, and the printers found on the network; none leaves the
  // printers as lpstat has them.
  Records records = nullptr;
  // Shared by the copies of the service; none asks for the records on every discovery.
  std::shared_ptr<RememberedRecords> remembered = nullptr;

  // Real processes, the real print system's history, and the time limit
  // measured on the awake clock, which stands still while the computer
  // sleeps, so that a night's sleep does not cancel a job.
  static PrinterService system();

  // Runs the four status commands and parses them with the records. Throws
  // PrinterError::discoveryFailed when the queue list or the long status
  // fails (not when the long status says only that no queue is added);
  // runner failures (Cancelled, LaunchError) pass unchanged.
  QCoro::Task<QList<LocalPrinter>> discover(std::stop_token token) const;

  // Checks the job against `printers` and hands `file` to lp. Every failure
  // but Cancelled becomes a failed result, proved unprinted when lp never
  // took the job. A job lp may have queued without naming it (lp killed, or
  // silent) is looked for in CUPS and, when found, returned as submitted.
  QCoro::Task<PrintResult> printDocument(PrintRequest job, QString file, QList<LocalPrinter> printers,
                                         std::stop_token token) const;

  // Gives job `id`, which lp queued held, the job's title and lets it print.
  // One that CUPS will not release is withdrawn, and one the caller stops
  // for goes as at a stop while following. Throws only Cancelled and JobWithdrawn.
  QCoro::Task<PrintResult> release(PrintRequest job, QString id, std::stop_token token) const;

  // Looks among this user's jobs in CUPS for the one lp may have queued for
  // `job` (its queue, its held title or its own, created since `job.since`). Throws only Cancelled.
  QCoro::Task<JobHistory::Sighting> lookFor(PrintRequest job, std::stop_token token) const;
  // Looks among this user's jobs in CUPS for the one lp named `id` for
  // `job` (its queue, its title) no later than `namedBy`, seconds since the
  // Unix epoch. Throws only Cancelled.
  QCoro::Task<JobHistory::Sighting> lookUp(QString id, PrintRequest job, double namedBy, std::stop_token token) const;

  // Polls the job until it completes, vanishes, its printer is blocked or 30
  // minutes pass; withdraws it in the last two cases. Throws only Cancelled:
  // a job that CUPS has begun to print is left to finish whole; one still
  // waiting is withdrawn first, and JobWithdrawn tells that the withdrawal
  // is confirmed, so the job will not print.
  QCoro::Task<PrintResult> followJob(QString id, QString queue, WaitingCallback onWaiting, std::stop_token token) const;

  // Cancels the job and checks that it has left the queue. Runs to its end
  // whatever happens to the caller's task (unless `giveUp` stops); never
  // throws. Proved unprinted when the job was still waiting and is gone;
  // otherwise it may have printed, and `message` says so when the job is gone.
  // A `stop` that comes before the cancel is sent makes it a stop's
  // withdrawal: only a job CUPS says still waits goes.
  QCoro::Task<PrintResult> cancelAndFail(QString id, QString queue, QString message, std::stop_token stop = {}) const;

  // The caller was stopped before it could tell how following ended, so
  // nobody watched the job to its end: withdraws it only when CUPS says it
  // still waits, and throws, JobWithdrawn when nothing of it will print,
  // WithdrawalUnconfirmed when CUPS could not say where it stood.
  QCoro::Task<void> stopUnwatched(QString id, QString queue) const;

 private:
  struct FollowState;

  // What withdrawing a job achieved. A job already completed refuses the
  // cancellation and is gone as well, so only both together confirm that
  // nothing more prints; only a job that was waiting before and that CUPS
  // then cancelled without its ever having begun printed nothing at all (an
  // unknown or purged job may have).
  struct Withdrawal {
    JobHistory::Stage before = JobHistory::Stage::unknown;
    JobHistory::Stage after = JobHistory::Stage::unknown;
    bool isAccepted = false;
    bool isGone = false;

    bool isConfirmed() const { return isAccepted && isGone; }
    bool nothingPrinted() const {
      return isConfirmed() && before == JobHistory::Stage::waiting && after == JobHistory::Stage::cancelled;
    }
    PrintResult result(const QString& message) const;
  };
  // Whether a withdrawal spares a job that CUPS is printing, or every job
  // CUPS does not say waits.
  enum class Printing { withdraw, leave, leaveUnlessWaiting };

  static constexpr auto kLpstat = "/usr/bin/lpstat";

  static QStringList pendingListArguments(const QString& queue);
  // What the print system keeps of the destinations `queues` lists beyond
  // what lpstat shows, asked only when that has changed since the last time.
  QCoro::Task<DestinationRecords> recordsFor(QStringList statusOutput, QString queues, std::stop_token token) const;

  // The caller was stopped while lp ran (`submitted` none) or right after:
  // withdraws the job lp may have queued unless CUPS is printing it, and
  // throws, JobWithdrawn when nothing of it will print.
  QCoro::Task<void> stopSubmitting(PrintRequest job, std::optional<CommandResult> submitted) const;
  // What lp left unsaid, asked of CUPS: the job followed when found, and
  // `absent` or `unknown` as the reason when it is not. A stop meanwhile
  // ends it as a stop while lp runs does.
  QCoro::Task<PrintResult> findQueued(PrintRequest job, QString absent, QString unknown, std::stop_token token) const;

  // Runs to its end whatever happens to the caller's task, unless `giveUp`
  // stops; the caller's `stop`, once requested, spares a job that has begun.
  QCoro::Task<Withdrawal> withdrawToEnd(QString id, QString queue, Printing printing, std::stop_token stop = {}) const;
  QCoro::Task<JobHistory::Stage> stageOf(QString id, QString queue) const;
  // One poll: a final result, or none to poll again after the pause.
  QCoro::Task<std::optional<PrintResult>> poll(const QString& id, const QString& queue,
                                               const WaitingCallback& onWaiting, FollowState& state,
                                               std::stop_token token) const;
  // Following was stopped: withdraws the job unless CUPS is printing it or
  // it was `seenBegun` while followed, and throws.
  QCoro::Task<void> stopFollowing(QString id, QString queue, bool seenBegun) const;
  // JobWithdrawn when the withdrawal proves nothing printed, else Cancelled.
  [[noreturn]] static void throwAfterStop(const Withdrawal& withdrawal);
  QCoro::Task<std::optional<PrintResult>> finished(const QString& id, const QString& queue, const FollowState& state,
                                                   std::stop_token token) const;
  QCoro::Task<void> offer(const QString& message, const WaitingCallback& onWaiting, FollowState& state) const;
};

}  // namespace sendora
