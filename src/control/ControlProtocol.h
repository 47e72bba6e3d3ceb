#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// What a running agent and its control commands say to each other: one
// compact JSON object per line each way. A request names its command
// ({"command":"status"}), with the patterns of share and unshare
// ({"command":"share","patterns":["Office-*"]}); an answer is the command's object, or
// {"error":"…"} when the agent could not do what was asked.
namespace sendora::control {

enum class Command { show, status, link, unlink, quit, share, unshare };

// What a control command asks of the running agent.
struct Request {
  // Implicit: most requests are their command alone.
  Request(Command command, QStringList patterns = {}) : command(command), patterns(std::move(patterns)) {}

  Command command;
  // What share and unshare change; at least one, and only for them.
  QStringList patterns;

  bool operator==(const Request&) const = default;
};

inline constexpr auto kCommandKey = "command";
inline constexpr auto kErrorKey = "error";
// The link command's answer: the approval page's address.
inline constexpr auto kLinkUrlKey = "linkUrl";
// The unlink command's answer: the agent's notice afterwards.
inline constexpr auto kNoticeKey = "notice";
inline constexpr auto kPatternsKey = "patterns";
// The answer to share and unshare: the names of the queues shared now.
inline constexpr auto kSharedKey = "shared";
// The patterns of an unshare that match no queue of the moment.
inline constexpr auto kUnmatchedKey = "unmatched";
// More unanswered request bytes than this are refused unread: no real
// request comes close.
inline constexpr qsizetype kMaxLineLength = 4096;

QString nameOf(Command command);
std::optional<Command> commandNamed(const QString& name);

QByteArray requestLine(const Request& request);
// None unless the line is one JSON object whose "command" names a command,
// with patterns exactly when the command takes them, and no object in it
// repeats a key.
std::optional<Request> parseRequest(const QByteArray& line);
// Whether `command` takes patterns.
bool takesPatterns(Command command);

// The object as one line, newline included.
QByteArray line(const QJsonObject& object);
QJsonObject errorAnswer(const QString& message);

}  // namespace sendora::control
