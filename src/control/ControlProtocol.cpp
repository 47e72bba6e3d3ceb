#include "control/ControlProtocol.h"

#include <QJsonArray>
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

// Every key of every object in `value`, as the parser kept them.
qsizetype keysKept(const QJsonValue& value) {
  qsizetype count = 0;
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    count += object.size();
    for (const QJsonValue& member : object) count += keysKept(member);
  } else if (value.isArray()) {
    for (const QJsonValue& element : value.toArray()) count += keysKept(element);
  }
  return count;
}

// Every key written in `json` (valid JSON): each string followed by a colon.
qsizetype keysWritten(const QByteArray& json) {
  qsizetype count = 0;
  bool inString = false;
  bool escaped = false;
  bool stringEnded = false;
  for (const char byte : json) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        inString = false;
        stringEnded = true;
      }
      continue;
    }
    if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') continue;
    if (stringEnded && byte == ':') ++count;
    stringEnded = false;
    inString = byte == '"';
  }
  return count;
}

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
  // The parser keeps the last of two equal keys: {"command":"status",
  // "command":"quit"} would read as quit, though a reader of the line may
  // well see status. A line that says two things is refused.
  if (keysKept(document.object()) != keysWritten(line)) return std::nullopt;
  const QJsonValue name = document.object().value(kCommandKey);
  if (!name.isString()) return std::nullopt;
  return commandNamed(name.toString());
}

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

QJsonObject errorAnswer(const QString& message) { return QJsonObject{{kErrorKey, message}}; }

}  // namespace sendora::control
