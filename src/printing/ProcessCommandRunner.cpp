#include "printing/ProcessCommandRunner.h"

#include <QCoreApplication>
#include <memory>

#include "printing/CommandExecution.h"
#include "support/Cancelled.h"

namespace sendora {

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString executable, QStringList arguments, std::stop_token token) {
  if (token.stop_requested()) throw Cancelled();
  const auto execution = std::make_shared<CommandExecution>(executable, arguments, environment_, killDelay_);
  execution->start();
  // A stop may be requested on another thread or on the stopper's own stack:
  // the hook only posts the cancellation to the event loop the child is
  // watched on. The outcome is awaited without the token: a stop terminates
  // the child (or kills it, when it will not go), and the run ends only once
  // it has exited.
  const std::weak_ptr<CommandExecution> watched = execution;
  const std::stop_callback hook(token, [watched] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [watched] {
          if (const auto alive = watched.lock()) alive->cancel();
        },
        Qt::QueuedConnection);
  });
  const CommandResult result = co_await execution->outcome();
  // A stop that came while the end was on its way still discards the output.
  if (token.stop_requested()) throw Cancelled();
  co_return result;
}

}  // namespace sendora
