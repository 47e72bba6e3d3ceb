#include "app/ControlCommand.h"

#include <QJsonDocument>
#include <exception>

#include "app/ControlClient.h"
#include "app/StatusReport.h"

namespace sendora {
namespace {

constexpr auto kNotRunning = "No Sendora agent is running.";
constexpr auto kForeign = "The agent's control socket belongs to another user; nothing was sent.";
constexpr auto kUnreadable = "The agent's answer could not be read: %1";

int printAnswer(control::Command command, const QJsonObject& answer, bool json, QTextStream& output) {
  if (json) {
    output << QJsonDocument(answer).toJson(QJsonDocument::Compact) << Qt::endl;
    return 0;
  }
  switch (command) {
    case control::Command::status:
      for (const QString& line : statusreport::lines(statusreport::fromJson(answer))) output << line << Qt::endl;
      break;
    case control::Command::link:
      output << answer.value(control::kLinkUrlKey).toString() << Qt::endl;
      break;
    case control::Command::unlink:
      output << answer.value(control::kNoticeKey).toString() << Qt::endl;
      break;
    case control::Command::show:
    case control::Command::quit:
      break;
  }
  return 0;
}

}  // namespace

int runControlCommand(const ControlEndpoint& endpoint, control::Command command, bool json, QTextStream& output,
                      QTextStream& errors) {
  const ControlClient::Reply reply = ControlClient::ask(endpoint, command);
  switch (reply.outcome) {
    case ControlClient::Outcome::notRunning:
      errors << kNotRunning << Qt::endl;
      return 1;
    case ControlClient::Outcome::foreign:
      errors << kForeign << Qt::endl;
      return 1;
    case ControlClient::Outcome::answered:
      break;
  }
  if (reply.answer.contains(control::kErrorKey)) {
    errors << reply.answer.value(control::kErrorKey).toString() << Qt::endl;
    return 1;
  }
  try {
    return printAnswer(command, reply.answer, json, output);
  } catch (const std::exception& error) {
    errors << QString(kUnreadable).arg(QString::fromUtf8(error.what())) << Qt::endl;
    return 1;
  }
}

}  // namespace sendora
