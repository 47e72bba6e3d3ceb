/*
 * Unlinks in the running agent, once it is restored, and carries the notice that stands afterwards
 * back as the one line to print.
 */
#include "app/commands/UnlinkCommand.h"

#include "app/commands/CommandContext.h"

namespace sendora {
namespace {

constexpr auto kDescription = "forget this computer's link";
// The answer: the agent's notice afterwards.
constexpr auto kNoticeKey = "notice";

}  // namespace

UnlinkCommand::UnlinkCommand()
    : ControlCommand({.name = kName, .arguments = Arguments::none, .description = kDescription}) {}

QCoro::Task<QJsonObject> UnlinkCommand::answer(control::Request, CommandContext& context, std::stop_token token) const {
  co_await context.untilRestored(token);
  context.agent().unlink();
  // Read after unlink, whose effect it reports. No notice becomes an empty string, which prints as
  // an empty line.
  co_return QJsonObject{{kNoticeKey, context.agent().notice().value_or(QString())}};
}

QStringList UnlinkCommand::lines(const QJsonObject& answer) const { return {answer.value(kNoticeKey).toString()}; }

}  // namespace sendora
