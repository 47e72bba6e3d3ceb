#pragma once

#include "app/commands/ControlCommand.h"

namespace sendora {

// `sendora-agent quit`: the agent's termination flow, as its other ways of
// quitting run it; the command returns once the agent has ended.
class QuitCommand : public ControlCommand {
 public:
  static constexpr auto kName = "quit";

  QuitCommand();

  QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context,
                                  std::stop_token token) const override;
  QStringList lines(const QJsonObject& answer) const override;
};

}  // namespace sendora
