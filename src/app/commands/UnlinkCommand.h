#pragma once

#include "app/commands/ControlCommand.h"

namespace sendora {

// `sendora-agent unlink`: forgets this computer's link and prints the agent's
// notice afterwards.
class UnlinkCommand : public ControlCommand {
 public:
  static constexpr auto kName = "unlink";

  UnlinkCommand();

  QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context,
                                  std::stop_token token) const override;
  QStringList lines(const QJsonObject& answer) const override;
};

}  // namespace sendora
