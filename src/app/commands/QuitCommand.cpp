#include "app/commands/QuitCommand.h"

#include "app/commands/CommandContext.h"

namespace sendora {
namespace {

constexpr auto kDescription = "stop the agent once its work has ended";
// The client returns from quit only once the agent has let go of its socket.
constexpr auto kEnded = "The Sendora agent has ended.";

}  // namespace

QuitCommand::QuitCommand()
    : ControlCommand({.name = kName, .arguments = Arguments::none, .description = kDescription, .endsAgent = true}) {}

QCoro::Task<QJsonObject> QuitCommand::answer(control::Request, CommandContext& context, std::stop_token) const {
  context.terminate();
  co_return QJsonObject();
}

QStringList QuitCommand::lines(const QJsonObject&) const { return {kEnded}; }

}  // namespace sendora
