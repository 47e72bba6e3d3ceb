/*
 * Forwards a command's calls to the application delegate and turns the agent's changed signal into
 * a wait for coroutines. untilRestored checks its condition again after each change, because a
 * change may be about something else.
 */
#include "app/commands/CommandContext.h"

#include "app/AppDelegate.h"
#include "support/Completion.h"

namespace sendora {
namespace {

// Disconnects when it goes, whichever way the coroutine that holds it ends.
struct ScopedConnections {
  QList<QMetaObject::Connection> connections;
  ~ScopedConnections() {
    for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
  }
};

}  // namespace

AgentLoop& CommandContext::agent() const { return delegate_.agent(); }

SharingSettings& CommandContext::sharing() const { return delegate_.sharing(); }

ContentState CommandContext::state() const { return delegate_.contentState(); }

bool CommandContext::showWindow() const { return delegate_.showMainWindow(); }

void CommandContext::terminate() const { delegate_.terminate(); }

QCoro::Task<void> CommandContext::untilRestored(std::stop_token token) const {
  while (agent().isRestoring()) co_await nextAgentChange(token);
}

QCoro::Task<void> CommandContext::nextAgentChange(std::stop_token token) const {
  const Completion<> changed;
  const auto wake = [changed] { changed.succeed(); };
  // This connection has no receiver object whose destruction would end it. The guard lives in the
  // coroutine's frame and removes it on a wake, a stop or an exception.
  ScopedConnections connections{{QObject::connect(&agent(), &AgentLoop::changed, wake)}};
  co_await changed.wait(token);
}

}  // namespace sendora
