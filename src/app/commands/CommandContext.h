#pragma once

#include <QCoro/QCoroTask>
#include <stop_token>

#include "agent/AgentLoop.h"
#include "content/AgentContent.h"
#include "settings/SharingSettings.h"

namespace sendora {

class AppDelegate;

// The running agent as its control commands reach it: the parts of the
// application they act on, and the waits they share.
class CommandContext {
 public:
  explicit CommandContext(AppDelegate& delegate) : delegate_(delegate) {}

  AgentLoop& agent() const;
  SharingSettings& sharing() const;
  // What the window shows.
  ContentState state() const;
  // False when this agent has no window.
  bool showWindow() const;
  // The application's one termination flow.
  void terminate() const;

  // Resumes once the agent knows whether the computer is linked: the
  // commands about the link wait for that, as a start's first answer would
  // otherwise say "Not linked" of a linked computer.
  QCoro::Task<void> untilRestored(std::stop_token token) const;
  // Resumes after the agent's next change or the next approval page.
  QCoro::Task<void> nextAgentChange(std::stop_token token) const;

 private:
  AppDelegate& delegate_;
};

}  // namespace sendora
