#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <stop_token>

#include "printing/PrintingRecords.h"

namespace sendora {

// Runs one external command; the seam that keeps the printing logic free of
// real processes in tests. Implementations keep no state between runs.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Starts `executable` (an absolute path, never a shell) with `arguments`
  // and ends once it has exited and all its output is read. Throws Cancelled
  // when `token` is stopped before or during the run, LaunchError when the
  // child cannot be started.
  virtual QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) = 0;
};

}  // namespace sendora
