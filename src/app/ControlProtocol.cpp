/*
 * Translates commands and answers to and from the JSON lines of the control socket. One name table
 * serves both directions, so nameOf() and commandNamed() cannot disagree. requestLine() wraps a
 * name in an object, and parseRequest() undoes that or gives none.
 */
#include "app/ControlProtocol.h"

#include <QJsonDocument>
#include <array>
#include <utility>

namespace sendora::control {
namespace {

const std::array<std::pair<Command, const char*>, 5> kNames{{
    {Command::show, "show"},
    {Command::status, "status"},
    {Command::link, "link"},
    {Command::unlink, "unlink"},
    {Command::quit, "quit"},
}};

}  // namespace

QString nameOf(Command command) {
  for (const auto& [known, name] : kNames) {
    if (known == command) return QString::fromLatin1(name);
  }
  return {};
}

std::optional<Command> commandNamed(const QString& name) {
  for (const auto& [command, known] : kNames) {
    if (name == QLatin1String(known)) return command;
  }
  return std::nullopt;
}

QByteArray requestLine(Command command) { return line(QJsonObject{{kCommandKey, nameOf(command)}}); }

std::optional<Command> parseRequest(const QByteArray& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue name = document.object().value(kCommandKey);
  // A missing key yields an undefined value, which is no string either and is refused here.
  if (!name.isString()) return std::nullopt;
  return commandNamed(name.toString());
}

// Compact JSON escapes line breaks inside strings, so the final one is the only one and the reader
// can split at it.
QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

QJsonObject errorAnswer(const QString& message) { return QJsonObject{{kErrorKey, message}}; }

}  // namespace sendora::control
