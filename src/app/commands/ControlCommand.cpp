/*
 * Runs the command line's side of a command: checks the patterns, asks the agent, and maps the
 * reply to printed lines and an exit status. Every outcome but an answer ends inside the switch;
 * what follows it handles answers only, first an error from the agent, then raw JSON, then the
 * command's own lines.
 */
#include "app/commands/ControlCommand.h"

#include <QJsonDocument>
#include <exception>

#include "control/ControlClient.h"
#include "support/PrinterSharing.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kNotRunning = "No Sendora agent is running.";
constexpr auto kBusy = "The agent is busy; try again.";
constexpr auto kForeign = "The agent's control socket belongs to another user; nothing was sent.";
constexpr auto kRefused =
    "This user may not use the agent's control socket %1. The system agent takes commands from root and from the "
    "members of the group %2.";
constexpr auto kUnreadable = "The agent's answer could not be read: %1";

// The answer quotes the service and the print system (titles, printer names,
// notices): nothing in it may steer the user's terminal.
void printLine(const QString& line, QTextStream& stream) { stream << text::withControlsReplaced(line) << Qt::endl; }

}  // namespace

// The default for commands that need an agent: no status, which makes run() report that none is
// running.
std::optional<int> ControlCommand::withoutAgent(const control::Request&, QTextStream&, QTextStream&) const {
  return std::nullopt;
}

int ControlCommand::run(const ControlEndpoint& endpoint, const QStringList& patterns, bool json, QTextStream& output,
                        QTextStream& errors) const {
  // Bad patterns are refused before anything is sent, so this holds whether or not an agent runs.
  if (const std::optional<QString> problem = PrinterSharing::patternProblem(patterns)) {
    printLine(*problem, errors);
    return 1;
  }
  const control::Request request(name(), patterns);
  const ControlClient::Reply reply = ControlClient::ask(
      endpoint, request, declaration_.endsAgent ? ControlClient::Until::agentEnded : ControlClient::Until::answered);
  switch (reply.outcome) {
    case ControlClient::Outcome::notRunning:
      // The system service's settings are its own, not this user's file.
      if (endpoint.scope == ControlEndpoint::Scope::user) {
        // A status, even 1, means the command did its own work and reporting; only an empty result
        // falls through to the message below.
        if (const std::optional<int> status = withoutAgent(request, output, errors)) return *status;
      }
      errors << kNotRunning << Qt::endl;
      return 1;
    // A running agent's next write would undo an edit of its file made now.
    case ControlClient::Outcome::busy:
      errors << kBusy << Qt::endl;
      return 1;
    case ControlClient::Outcome::foreign:
      errors << kForeign << Qt::endl;
      return 1;
    case ControlClient::Outcome::refused:
      errors << QString(kRefused).arg(endpoint.socketPath, ControlEndpoint::kSystemAccount) << Qt::endl;
      return 1;
    case ControlClient::Outcome::answered:
      break;
  }
  // Tested before the JSON branch, so a refusal goes to errors with status 1 even when --json was
  // given.
  if (reply.answer.contains(control::kErrorKey)) {
    printLine(reply.answer.value(control::kErrorKey).toString(), errors);
    return 1;
  }
  if (json) {
    output << text::withControlsEscaped(QJsonDocument(reply.answer).toJson(QJsonDocument::Compact)) << Qt::endl;
    return 0;
  }
  try {
    // lines() returns the complete list before the loop starts, so an answer that makes it throw
    // leaves nothing half printed on output.
    for (const QString& line : lines(reply.answer)) printLine(line, output);
    return 0;
  } catch (const std::exception& error) {
    errors << QString(kUnreadable).arg(QString::fromUtf8(error.what())) << Qt::endl;
    return 1;
  }
}

}  // namespace sendora
