#pragma once

#include "app/commands/ControlCommand.h"

namespace sendora {

// What a second desktop start asks of the running agent: to show its window.
// Not a command of the command line.
class ShowCommand : public ControlCommand {
 public:
  static constexpr auto kName = "show";

  ShowCommand();

  QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context,
                                  std::stop_token token) const override;
  QStringList lines(const QJsonObject& answer) const override;
};

}  // namespace sendora
