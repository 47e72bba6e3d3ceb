#pragma once

#include "app/commands/ControlCommand.h"

namespace sendora {

// `sendora-agent link`: starts linking and prints the approval page's address.
class LinkCommand : public ControlCommand {
 public:
  static constexpr auto kName = "link";

  LinkCommand();

  // The approval page once the agent has opened it, or the agent's notice
  // when linking ended without one.
  QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context,
                                  std::stop_token token) const override;
  QStringList lines(const QJsonObject& answer) const override;
};

}  // namespace sendora
