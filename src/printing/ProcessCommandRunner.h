#pragma once

#include <chrono>

#include "printing/CommandExecution.h"
#include "printing/CommandRunner.h"

namespace sendora {

// Runs real child processes, watched on the event loop (the output pipe and
// a pidfd), so the calling coroutine never blocks it and no thread is started.
class ProcessCommandRunner : public CommandRunner {
 public:
  // `killDelay`: how long a cancelled child has between SIGTERM and SIGKILL.
  explicit ProcessCommandRunner(std::chrono::milliseconds killDelay = CommandExecution::kKillDelay)
      : killDelay_(killDelay) {}

  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override;

 private:
  std::chrono::milliseconds killDelay_;
};

}  // namespace sendora
