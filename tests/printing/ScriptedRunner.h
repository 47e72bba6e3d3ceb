#pragma once

#include <QList>
#include <QStringList>
#include <functional>

#include "printing/CommandRunner.h"
#include "support/Cancelled.h"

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
    co_return script_(command);
  }

  QList<QStringList> commands;

 private:
  Script script_;
};

}  // namespace sendora::testing
