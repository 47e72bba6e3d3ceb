#pragma once

#include "app/commands/ControlCommand.h"

namespace sendora {

// `sendora-agent status [--json]`: what the window shows of the agent, as
// lines or as the agent's object.
class StatusCommand : public ControlCommand {
 public:
  static constexpr auto kName = "status";

  StatusCommand();

  QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context,
                                  std::stop_token token) const override;
  QStringList lines(const QJsonObject& answer) const override;
};

}  // namespace sendora
