#include <exception>
#include <utility>

#include "agent/AgentLoop.h"
#include "agent/Retrying.h"
#include "support/Cancelled.h"
#include "support/ErrorMatching.h"
#include "support/Outcome.h"

namespace sendora {
namespace {

constexpr double kPrintersPause = 5;
constexpr double kHeartbeatPause = 30;
constexpr double kJobsPause = 1;
// An unchanged list is sent again after this long, so the service sees the computer is still there.
constexpr double kUploadInterval = 60;
// The window shows the newest jobs only.
constexpr qsizetype kKeptRows = 5;

// The printers as the service sees them: the reason a job would wait or
// fail, in the user's words, instead of the print system's status text.
QList<LocalPrinter> uploadList(const QList<LocalPrinter>& found) {
  QList<LocalPrinter> upload = found;
  for (LocalPrinter& printer : upload) {
    const PrinterCondition condition = PrinterCondition::of(&printer);
    printer.stateReason = condition.kind == PrinterCondition::Kind::ready ? QString() : condition.message;
  }
  return upload;
}

}  // namespace

QCoro::Task<void> AgentLoop::printerLoop(std::optional<DeviceClient> device, std::optional<Discovery> first,
                                         std::stop_token stop) {
  UploadMemory memory;
  const Pass pass = [this, device, &memory, &first](std::stop_token passStop) {
    return refreshPrinters(device, memory, std::exchange(first, std::nullopt), passStop);
  };
  co_await runLoop(kPrintersSource, pass, kPrintersPause, stop);
}

QCoro::Task<void> AgentLoop::heartbeatLoop(DeviceClient device, std::stop_token stop) {
  const Pass pass = [this, device](std::stop_token passStop) -> QCoro::Task<void> {
    co_await device.heartbeat(passStop);
    markAnswered(kHeartbeatSource);
  };
  co_await runLoop(kHeartbeatSource, pass, kHeartbeatPause, stop);
}

QCoro::Task<void> AgentLoop::jobsLoop(DeviceClient device, std::stop_token stop) {
  const Pass pass = [this, device](std::stop_token passStop) { return takeNextJob(device, passStop); };
  co_await runLoop(kJobsSource, pass, kJobsPause, stop);
}

// Every failure is retried but a cancel and a refused token: a loop gives up
// on nothing else, as the service and the print system come back by themselves.
QCoro::Task<void> AgentLoop::runLoop(QString source, Pass pass, double pause, std::stop_token stop) {
  const RetryPolicy policy{
      .retries =
          [](const std::exception_ptr& failure) { return !holds<Cancelled>(failure) && !isUnauthorized(failure); },
      .beforeWait = [this, source](const std::exception_ptr& failure) { markFailing(source, failure); }};
  const auto passes = [this, source, pass, pause](std::stop_token passStop) {
    return passAndPause(source, pass, pause, passStop);
  };
  std::exception_ptr failure;
  while (!stop.stop_requested() && !failure) {
    // Each successful pass starts the backoff afresh.
    const Outcome<> passed = co_await outcomeOf(retrying(passes, policy, *clock_, stop));
    failure = passed.failure();
  }
  // Also cancels this loop and starts the printers loop again without a token.
  if (isUnauthorized(failure)) endRevokedLink();
}

QCoro::Task<void> AgentLoop::passAndPause(QString source, Pass pass, double pause, std::stop_token stop) {
  co_await pass(stop);
  markRecovered(source);
  co_await clock_->sleep(pause, stop);
}

QCoro::Task<void> AgentLoop::refreshPrinters(std::optional<DeviceClient> device, UploadMemory& memory,
                                             std::optional<Discovery> first, std::stop_token stop) {
  const QList<LocalPrinter> found = co_await discover(std::move(first), stop);
  if (stop.stop_requested()) throw Cancelled();
  assign(printers_, found);
  if (!device) co_return;
  // A change of the sharing that changes what the service sees is a change of the list.
  const QList<LocalPrinter> shared = sharing_.sharedOf(found);
  const bool isRecent = memory.time && clock_->now() - *memory.time < kUploadInterval;
  if (memory.printers == shared && isRecent) co_return;
  co_await device->uploadPrinters(uploadList(shared), stop);
  markAnswered(kPrintersSource);
  memory.time = clock_->now();
  memory.printers = shared;
}

QCoro::Task<QList<LocalPrinter>> AgentLoop::discover(std::optional<Discovery> first, std::stop_token stop) {
  if (first) co_return co_await first->wait(stop);
  co_return co_await printerService_.discover(stop);
}

QCoro::Task<void> AgentLoop::takeNextJob(DeviceClient device, std::stop_token stop) {
  const std::optional<PrintJob> job = co_await device.nextJob(stop);
  markAnswered(kJobsSource);
  if (!job) co_return;
  JobRun run(JobContext{printerService_, *printedJobs_, baseURL(), *clock_, temporaryRoot_, sharing_}, *this, *job,
             device);
  co_await run.process(stop);
}

void AgentLoop::rowChanged(const RecentJob& row) {
  QList<RecentJob> rows = recentJobs_;
  rows.removeIf([&](const RecentJob& kept) { return kept.id == row.id; });
  rows.prepend(row);
  assign(recentJobs_, rows.first(std::min(rows.size(), kKeptRows)));
}

void AgentLoop::printersFound(const QList<LocalPrinter>& printers) { assign(printers_, printers); }

void AgentLoop::ledgerProblem(const std::optional<QString>& problem) { showPassing(ledgerNotice_, problem); }

void AgentLoop::requestRetrying(const std::exception_ptr& failure) { markFailing(kJobsSource, failure); }

void AgentLoop::reportDelivered() { markRecovered(kJobsSource); }

void AgentLoop::withdrawalUnconfirmed(const UnwithdrawnJob& job) { unwithdrawn_.push_back(job); }

}  // namespace sendora
