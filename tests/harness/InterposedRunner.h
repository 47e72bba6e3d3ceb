#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>

#include "printing/CommandRunner.h"
#include "printing/ProcessCommandRunner.h"

namespace sendora::testing {

// The real command runner with a step of the test's own just before each
// command: a way to let the print system change between two commands of
// the agent, as it may on a busy computer, at the one instant that matters.
class InterposedRunner : public CommandRunner {
 public:
  using Step = std::function<QCoro::Task<void>(const QStringList& command)>;

  explicit InterposedRunner(Step before) : before_(std::move(before)) {}

  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override {
    co_await before_(QStringList(executable) + arguments);
    co_return co_await real_.run(executable, arguments, token);
  }

 private:
  Step before_;
  ProcessCommandRunner real_;
};

}  // namespace sendora::testing
