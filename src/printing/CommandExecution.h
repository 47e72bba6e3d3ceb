#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <mutex>
#include <string>
#include <vector>

#include "printing/CommandResult.h"

namespace sendora {

// One child process in the making, shared between the worker thread that
// runs it and the cancellation hook of the calling task.
class CommandExecution {
 public:
  // Takes a copy of the environment here, on the caller's thread, with the
  // C locale forced so that the tools' output reads the same everywhere.
  CommandExecution(const QString& executable, const QStringList& arguments);

  // The blocking part: starts the child, reads its output to the end and
  // reaps it. Throws Cancelled when cancelled before the start or during the
  // run, LaunchError when the child cannot start.
  CommandResult run();
  // Callable from any thread at any time: marks the execution cancelled and
  // asks a running child to terminate.
  void cancel();

 private:
  pid_t launch(int outputFd);
  static QByteArray readToEnd(int fd);
  int reap(pid_t pid, bool& cancelled);

  std::string executable_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;

  std::mutex lock_;
  // A pid is set only while the child may still be signalled: from its launch
  // until it is reaped, so a recycled pid is never hit.
  pid_t child_ = 0;
  bool cancelled_ = false;
};

}  // namespace sendora
