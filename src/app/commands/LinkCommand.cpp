/*
 * Starts linking in the agent and answers with the approval page's address, or with an error if
 * the computer is already linked or the attempt ends without a page.
 */
#include "app/commands/LinkCommand.h"

#include "app/commands/CommandContext.h"

namespace sendora {
namespace {

constexpr auto kDescription = "start linking and print the approval page's address";
// The answer: the approval page's address.
constexpr auto kLinkUrlKey = "linkUrl";
constexpr auto kAlreadyLinked = "This computer is already linked as %1.";
constexpr auto kLinkEnded = "Linking ended without an approval page.";

}  // namespace

LinkCommand::LinkCommand()
    : ControlCommand({.name = kName, .arguments = Arguments::none, .description = kDescription}) {}

QCoro::Task<QJsonObject> LinkCommand::answer(control::Request, CommandContext& context, std::stop_token token) const {
  co_await context.untilRestored(token);
  AgentLoop& agent = context.agent();
  if (agent.credentials()) co_return control::errorAnswer(QString(kAlreadyLinked).arg(agent.credentials()->deviceName));
  agent.link();
  // The state is looked at before each wait, so a page or an end already there after link() is
  // answered at once. The page is tested first and wins even if linking has stopped.
  while (true) {
    if (agent.approvalPage()) co_return QJsonObject{{kLinkUrlKey, openedForm(*agent.approvalPage())}};
    if (!agent.isLinking()) co_return control::errorAnswer(agent.notice().value_or(kLinkEnded));
    co_await context.nextAgentChange(token);
  }
}

QStringList LinkCommand::lines(const QJsonObject& answer) const { return {answer.value(kLinkUrlKey).toString()}; }

}  // namespace sendora
