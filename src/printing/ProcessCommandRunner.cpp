#include "printing/ProcessCommandRunner.h"

#include <memory>
#include <thread>

#include "printing/CommandExecution.h"
#include "support/Cancelled.h"
#include "support/Completion.h"

namespace sendora {

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString executable, QStringList arguments, std::stop_token token) {
  const auto execution = std::make_shared<CommandExecution>(executable, arguments);
  const std::stop_callback hook(token, [execution] { execution->cancel(); });
  if (token.stop_requested()) throw Cancelled();
  const Completion<CommandResult> outcome;
  // The thread owns the execution until the child is reaped, so no child is
  // left unwaited even when nobody waits for the outcome any more. The
  // outcome is awaited without the token: a stop terminates the child, and
  // the run ends only once it has exited.
  std::thread([execution, outcome] {
    try {
      outcome.succeed(execution->run());
    } catch (...) {
      outcome.fail(std::current_exception());
    }
  }).detach();
  co_return co_await outcome;
}

}  // namespace sendora
