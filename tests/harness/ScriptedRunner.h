#pragma once

#include <QList>
#include <QStringList>
#include <functional>

#include "printing/CommandRunner.h"
#include "support/Cancelled.h"
#include "support/Completion.h"

namespace sendora::testing {

// Answers each command from a script and keeps the commands it was given
// (the executable followed by the arguments), for output no real print
// system produces on demand.
class ScriptedRunner : public CommandRunner {
 public:
  using Script = std::function<CommandResult(const QStringList& command)>;

  explicit ScriptedRunner(Script script) : script_(std::move(script)) {}

  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override {
    if (token.stop_requested()) throw Cancelled();
    const QStringList command = QStringList(executable) + arguments;
    commands.append(command);
    // A tool stuck on a print system that never answers: only a stop ends it.
    if (hangs && hangs(command)) co_await Completion<>().wait(token);
    co_return script_(command);
  }

  QList<QStringList> commands;
  // Which commands never return on their own.
  std::function<bool(const QStringList& command)> hangs;

 private:
  Script script_;
};

}  // namespace sendora::testing
