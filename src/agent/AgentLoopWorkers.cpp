#include <exception>

#include "agent/AgentLoop.h"
#include "support/Cancelled.h"
#include "support/ErrorMatching.h"

namespace sendora {
namespace {

constexpr double kPrintersPause = 5;
constexpr double kHeartbeatPause = 30;
constexpr double kJobsPause = 1;
// An unchanged list is sent again after this long, so the service sees the computer is still there.
constexpr double kUploadInterval = 60;

constexpr auto kHeartbeatPath = "/agent/heartbeat";
constexpr int kOk = 200;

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

QCoro::Task<void> AgentLoop::printerLoop(std::optional<QString> deviceToken, std::stop_token stop) {
  UploadMemory memory;
  const Pass pass = [this, deviceToken, &memory](std::stop_token passStop) {
    return refreshPrinters(deviceToken, memory, passStop);
  };
  co_await runLoop(kPrintersSource, pass, kPrintersPause, stop);
}

QCoro::Task<void> AgentLoop::heartbeatLoop(QString deviceToken, std::stop_token stop) {
  const Pass pass = [this, deviceToken](std::stop_token passStop) { return sendHeartbeat(deviceToken, passStop); };
  co_await runLoop(kHeartbeatSource, pass, kHeartbeatPause, stop);
}

QCoro::Task<void> AgentLoop::jobsLoop(QString deviceToken, std::stop_token stop) {
  const Pass pass = [this, deviceToken](std::stop_token passStop) { return takeNextJob(deviceToken, passStop); };
  co_await runLoop(kJobsSource, pass, kJobsPause, stop);
}

QCoro::Task<void> AgentLoop::runLoop(QString source, Pass pass, double pause, std::stop_token stop) {
  RetryBackoff backoff;
  while (!stop.stop_requested()) {
    std::exception_ptr failure;
    try {
      co_await pass(stop);
      markRecovered(source);
      backoff = RetryBackoff();
      co_await clock_->sleep(pause, stop);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    const bool mustEnd = co_await handleLoopError(failure, source, backoff, stop);
    if (mustEnd) co_return;
  }
}

QCoro::Task<bool> AgentLoop::handleLoopError(std::exception_ptr error, QString source, RetryBackoff& backoff,
                                             std::stop_token stop) {
  if (stop.stop_requested() || holds<Cancelled>(error)) co_return true;
  if (isUnauthorized(error)) {
    // Also cancels this loop and starts the printers loop again without a token.
    unlink();
    co_return true;
  }
  markFailing(source);
  bool cancelled = false;
  try {
    co_await clock_->sleep(backoff.next(error), stop);
  } catch (const Cancelled&) {
    cancelled = true;
  }
  co_return cancelled;
}

QCoro::Task<void> AgentLoop::refreshPrinters(std::optional<QString> deviceToken, UploadMemory& memory,
                                             std::stop_token stop) {
  const QList<LocalPrinter> found = co_await printerService_.discover(stop);
  if (stop.stop_requested()) throw Cancelled();
  assign(printers_, found);
  if (!deviceToken) co_return;
  const bool isRecent = memory.time && clock_->now() - *memory.time < kUploadInterval;
  if (memory.printers == found && isRecent) co_return;
  co_await client_.uploadPrinters(uploadList(found), *deviceToken, stop);
  memory.time = clock_->now();
  memory.printers = found;
}

QCoro::Task<void> AgentLoop::sendHeartbeat(QString deviceToken, std::stop_token stop) {
  HttpRequest request = client_.request(kHeartbeatPath, kPostMethod, deviceToken, std::nullopt);
  // Only the status counts: nothing of the body is kept.
  request.keepsBody = false;
  const QSet<int> accepted{kOk};
  co_await client_.send(request, accepted, stop);
}

QCoro::Task<void> AgentLoop::takeNextJob(QString deviceToken, std::stop_token stop) {
  const std::optional<PrintJob> job = co_await client_.nextJob(deviceToken, stop);
  if (!job) co_return;
  JobRun run(*this, *job, deviceToken);
  co_await run.process(stop);
}

}  // namespace sendora
