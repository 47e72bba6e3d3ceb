#include "control/ControlProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace sendora::control {
namespace {

// Every key of every object in `value`, as the parser kept them.
qsizetype keysKept(const QJsonValue& value) {
  // Counts at every depth: {"a":{"b":1}} gives 2.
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
  // Works on the raw bytes, since a repeated key is gone once parsed. {"a":"b:c"} gives 1, as the
  // colon inside the text is skipped.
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
    // Blanks leave stringEnded as it is, so that "a" : 1 still counts as a key.
    if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') continue;
    if (stringEnded && byte == ':') ++count;
    stringEnded = false;
    inString = byte == '"';
  }
  return count;
}

// A non-empty array of texts, or none.
std::optional<QStringList> patternsOf(const QJsonValue& value) {
  const QJsonArray array = value.toArray();
  if (!value.isArray() || array.isEmpty()) return std::nullopt;
  QStringList patterns;
  for (const QJsonValue& element : array) {
    // One element that is not a text refuses the whole list, not just that element.
    if (!element.isString()) return std::nullopt;
    patterns << element.toString();
  }
  return patterns;
}

}  // namespace

QByteArray requestLine(const Request& request) {
  QJsonObject object{{kCommandKey, request.command}};
  if (!request.patterns.isEmpty()) object.insert(kPatternsKey, QJsonArray::fromStringList(request.patterns));
  return line(object);
}

std::optional<Request> parseRequest(const QByteArray& line, const Vocabulary& vocabulary) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  // The parser keeps the last of two equal keys: {"command":"status",
  // "command":"quit"} would read as quit, though a reader of the line may
  // well see status. A line that says two things is refused.
  if (keysKept(document.object()) != keysWritten(line)) return std::nullopt;
  const QJsonValue name = document.object().value(kCommandKey);
  if (!name.isString()) return std::nullopt;
  const QString command = name.toString();
  const auto payload = vocabulary.constFind(command);
  if (payload == vocabulary.constEnd()) return std::nullopt;
  const QJsonValue patterns = document.object().value(kPatternsKey);
  if (*payload == Payload::none) return patterns.isUndefined() ? std::optional<Request>(command) : std::nullopt;
  const std::optional<QStringList> list = patternsOf(patterns);
  if (!list) return std::nullopt;
  return Request(command, *list);
}

// Compact output has no line breaks, and one inside a text is written as an escape, so the newline
// added here is the only one and marks the end of the message.
QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

QJsonObject errorAnswer(const QString& message) { return QJsonObject{{kErrorKey, message}}; }

}  // namespace sendora::control
