#pragma once

#include "printing/CommandRunner.h"

namespace sendora {

// Runs real child processes. The blocking reads and the wait for exit happen
// on a thread of their own, so the calling coroutine never blocks the event
// loop; it resumes on the main thread.
class ProcessCommandRunner : public CommandRunner {
 public:
  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override;
};

}  // namespace sendora
