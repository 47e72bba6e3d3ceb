#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "printing/PrintingRecords.h"
#include "support/Completion.h"

namespace sendora {

// One child process, watched on the event loop: its output pipe and, when
// its output ends before it does, a pidfd for its exit each have a socket
// notifier, so no thread blocks on it. Lives on the main thread and is used
// only there.
class CommandExecution {
 public:
  // How long a cancelled child has to end after SIGTERM before SIGKILL ends it.
  static constexpr std::chrono::milliseconds kKillDelay{3000};

  // What children start with: the agent's environment as it is when this is
  // made, byte for byte (it need not be UTF-8), with the C locale forced so
  // that the tools' output reads the same everywhere. Made once and shared
  // by every child of a runner.
  class Environment {
   public:
    Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    char* const* pointers() const { return pointers_.data(); }

   private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
  };

  CommandExecution(const QString& executable, const QStringList& arguments,
                   std::shared_ptr<const Environment> environment, std::chrono::milliseconds killDelay = kKillDelay);
  // A child that is still running (nobody awaited its end) is killed and
  // reaped here, so none is left behind as a zombie.
  ~CommandExecution();
  CommandExecution(const CommandExecution&) = delete;
  CommandExecution& operator=(const CommandExecution&) = delete;

  // Starts the child with an empty signal mask and default signal actions,
  // whatever the agent blocks or ignores. Throws LaunchError.
  void start();
  // Settles once the child has exited and its output is at end of file;
  // with Cancelled when cancel() was called before.
  Completion<CommandResult> outcome() const { return outcome_; }
  // Asks a running child to terminate, and kills it when it has not ended
  // `killDelay` later; the run still ends only once it has been reaped.
  void cancel();

 private:
  void watchExit();
  void readOutput();
  void closeOutput();
  // Reaps the child when it has exited, else watches for its exit.
  void reap();
  void settleWhenDone();
  void kill();

  std::string executable_;
  std::vector<std::string> arguments_;
  std::shared_ptr<const Environment> environment_;
  std::chrono::milliseconds killDelay_;

  // The pidfd cannot be reused for another process, so a late cancel never
  // signals a stranger.
  int pidFd_ = -1;
  int outputFd_ = -1;
  std::unique_ptr<QSocketNotifier> exitWatch_;
  std::unique_ptr<QSocketNotifier> outputWatch_;
  // Made by the first cancel: a run that is not cancelled needs none.
  std::unique_ptr<QTimer> killTimer_;
  QByteArray output_;
  // How the child ended, once it has been reaped; the output comes later.
  std::optional<CommandResult> end_;
  bool cancelled_ = false;
  Completion<CommandResult> outcome_;
};

}  // namespace sendora
