/*
 * Asks the context to show the agent's window: an empty object tells the second start that it
 * worked, an error answer that there is no window, and success prints nothing.
 */
#include "app/commands/ShowCommand.h"

#include "app/commands/CommandContext.h"

namespace sendora {
namespace {

constexpr auto kNoWindow = "This agent runs without a window (--headless).";

}  // namespace

ShowCommand::ShowCommand() : ControlCommand({.name = kName, .arguments = Arguments::none, .description = nullptr}) {}

QCoro::Task<QJsonObject> ShowCommand::answer(control::Request, CommandContext& context, std::stop_token) const {
  co_return context.showWindow() ? QJsonObject() : control::errorAnswer(kNoWindow);
}

QStringList ShowCommand::lines(const QJsonObject&) const { return {}; }

}  // namespace sendora
