#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// What a running agent and its control commands say to each other: one
// compact JSON object per line each way. A request names its command
// ({"command":"status"}), with the patterns of the commands that take them
// ({"command":"share","patterns":["Office-*"]}); an answer is the command's object, or
// {"error":"…"} when the agent could not do what was asked. Which commands
// there are is the listener's vocabulary, not the protocol's.
namespace sendora::control {

// What a request of a command carries besides its name.
enum class Payload { none, patterns };

// The commands a listener takes, by name: a request for any other is refused
// unheard.
using Vocabulary = QHash<QString, Payload>;

// What a control command asks of the running agent.
struct Request {
  // Implicit: most requests are their command alone.
  Request(QString command, QStringList patterns = {}) : command(std::move(command)), patterns(std::move(patterns)) {}

  QString command;
  // What the command changes; at least one, and only for the commands that
  // take patterns.
  QStringList patterns;

  bool operator==(const Request&) const = default;
};

inline constexpr auto kCommandKey = "command";
inline constexpr auto kErrorKey = "error";
inline constexpr auto kPatternsKey = "patterns";
// More unanswered request bytes than this are refused unread: no real
// request comes close.
inline constexpr qsizetype kMaxLineLength = 4096;

// The request as its line; the patterns key only when it has patterns.
QByteArray requestLine(const Request& request);
// None unless the line is one JSON object whose "command" names a command of
// `vocabulary`, with patterns exactly when that command takes them, and no
// object in it repeats a key.
std::optional<Request> parseRequest(const QByteArray& line, const Vocabulary& vocabulary);

// The object as one line, newline included.
QByteArray line(const QJsonObject& object);
QJsonObject errorAnswer(const QString& message);

}  // namespace sendora::control
