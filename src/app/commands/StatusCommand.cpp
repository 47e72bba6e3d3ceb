/*
 * Takes the agent's state to JSON in the running agent and from that JSON back to text lines for
 * the user, so statusreport's toJson and fromJson have to agree on the object's form.
 */
#include "app/commands/StatusCommand.h"

#include "app/commands/CommandContext.h"
#include "content/StatusReport.h"

namespace sendora {
namespace {

constexpr auto kDescription =
    "the status line, the notice, the service, the credential\n"
    "store, the proxy, each loop's last answer from the service,\n"
    "the printers and the recent jobs (--json: the agent's\n"
    "answer as one JSON object)";

}  // namespace

StatusCommand::StatusCommand()
    : ControlCommand({.name = kName, .arguments = Arguments::json, .description = kDescription}) {}

QCoro::Task<QJsonObject> StatusCommand::answer(control::Request, CommandContext& context, std::stop_token token) const {
  // The state is read only after this wait, so the report does not show an agent still being
  // restored.
  co_await context.untilRestored(token);
  co_return statusreport::toJson(context.state());
}

QStringList StatusCommand::lines(const QJsonObject& answer) const {
  return statusreport::lines(statusreport::fromJson(answer));
}

}  // namespace sendora
