#pragma once

#include "printing/CommandRunner.h"

namespace sendora {

// Runs real child processes, watched on the event loop (the output pipe and
// a pidfd), so the calling coroutine never blocks it and no thread is started.
class ProcessCommandRunner : public CommandRunner {
 public:
  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override;
};

}  // namespace sendora
