#pragma once

#include <chrono>

#include "printing/CommandExecution.h"
#include "printing/CommandRunner.h"

namespace sendora {

// Runs real child processes, watched on the event loop (the output pipe and
// a pidfd), so the calling coroutine never blocks it and no thread is
// started. The children's environment is taken once, when the runner is made.
class ProcessCommandRunner : public CommandRunner {
 public:
  // `killDelay`: how long a cancelled child has between SIGTERM and SIGKILL.
  explicit ProcessCommandRunner(std::chrono::milliseconds killDelay = CommandExecution::kKillDelay)
      : environment_(std::make_shared<const CommandExecution::Environment>()), killDelay_(killDelay) {}

  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override;

 private:
  std::shared_ptr<const CommandExecution::Environment> environment_;
  std::chrono::milliseconds killDelay_;
};

}  // namespace sendora
