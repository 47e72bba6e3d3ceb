#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <stop_token>

#include "app/AppDelegate.h"
#include "control/ControlProtocol.h"

namespace sendora {

// What the running agent answers to its control commands.
class ControlHandler {
 public:
  explicit ControlHandler(AppDelegate& delegate) : delegate_(delegate) {}

  QCoro::Task<QJsonObject> answer(control::Request request, std::stop_token token);

 private:
  // Starts linking and answers with the approval page once the agent has
  // opened it, or with the agent's notice when linking ended without one.
  QCoro::Task<QJsonObject> link(std::stop_token token);
  // Resumes once the agent knows whether the computer is linked: the
  // commands about the link wait for that, as a start's first answer would
  // otherwise say "Not linked" of a linked computer.
  QCoro::Task<void> untilRestored(std::stop_token token);
  // Resumes after the agent's next change or the next approval page.
  QCoro::Task<void> nextAgentChange(std::stop_token token);
  // Changes the sharing once the settings' lock is free and answers with the
  // queues shared then.
  QCoro::Task<QJsonObject> share(control::Request request, std::stop_token token);

  AppDelegate& delegate_;
};

}  // namespace sendora
