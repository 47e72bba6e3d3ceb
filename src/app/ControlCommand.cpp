#include "app/ControlCommand.h"

#include <QJsonDocument>
#include <exception>

#include "app/ShareCommand.h"
#include "content/StatusReport.h"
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
// The client returns from quit only once the agent has let go of its socket.
constexpr auto kEnded = "The Sendora agent has ended.";

// The answer quotes the service and the print system (titles, printer names,
// notices): nothing in it may steer the user's terminal.
void printLine(const QString& line, QTextStream& stream) { stream << text::withControlsReplaced(line) << Qt::endl; }

// What a person reads of a queue list in an answer.
QStringList textsOf(const QJsonValue& list) {
  QStringList texts;
  for (const QJsonValue& element : list.toArray()) texts << element.toString();
  return texts;
}

int printAnswer(control::Command command, const QJsonObject& answer, bool json, QTextStream& output) {
  if (json) {
    output << text::withControlsEscaped(QJsonDocument(answer).toJson(QJsonDocument::Compact)) << Qt::endl;
    return 0;
  }
  switch (command) {
    case control::Command::status:
      for (const QString& line : statusreport::lines(statusreport::fromJson(answer))) printLine(line, output);
      break;
    case control::Command::link:
      printLine(answer.value(control::kLinkUrlKey).toString(), output);
      break;
    case control::Command::unlink:
      printLine(answer.value(control::kNoticeKey).toString(), output);
      break;
    case control::Command::share:
    case control::Command::unshare:
      for (const QString& line : unmatchedLines(textsOf(answer.value(control::kUnmatchedKey)))) printLine(line, output);
      for (const QString& line : sharedQueueLines(textsOf(answer.value(control::kSharedKey)))) printLine(line, output);
      break;
    case control::Command::quit:
      printLine(kEnded, output);
      break;
    case control::Command::show:
      break;
  }
  return 0;
}

}  // namespace

int runControlCommand(const ControlEndpoint& endpoint, const control::Request& request, bool json, QTextStream& output,
                      QTextStream& errors) {
  if (const std::optional<QString> problem = PrinterSharing::patternProblem(request.patterns)) {
    printLine(*problem, errors);
    return 1;
  }
  const ControlClient::Reply reply = ControlClient::ask(endpoint, request);
  switch (reply.outcome) {
    case ControlClient::Outcome::notRunning:
      // The system service's settings are its own, not this user's file.
      if (control::takesPatterns(request.command) && endpoint.scope == ControlEndpoint::Scope::user) {
        return shareWithoutAgent(request, output, errors);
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
  if (reply.answer.contains(control::kErrorKey)) {
    printLine(reply.answer.value(control::kErrorKey).toString(), errors);
    return 1;
  }
  try {
    return printAnswer(request.command, reply.answer, json, output);
  } catch (const std::exception& error) {
    errors << QString(kUnreadable).arg(QString::fromUtf8(error.what())) << Qt::endl;
    return 1;
  }
}

}  // namespace sendora
