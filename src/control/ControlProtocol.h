#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// What a running agent and its control commands say to each other: one
// compact JSON object per line each way. A request names its command
// ({"command":"status"}); an answer is the command's object, or
// {"error":"…"} when the agent could not do what was asked.
namespace sendora::control {

enum class Command { show, status, link, unlink, quit };

inline constexpr auto kCommandKey = "command";
inline constexpr auto kErrorKey = "error";
// The link command's answer: the approval page's address.
inline constexpr auto kLinkUrlKey = "linkUrl";
// The unlink command's answer: the agent's notice afterwards.
inline constexpr auto kNoticeKey = "notice";
// More unanswered request bytes than this are refused unread: no real
// request comes close.
inline constexpr qsizetype kMaxLineLength = 4096;

QString nameOf(Command command);
std::optional<Command> commandNamed(const QString& name);

QByteArray requestLine(Command command);
// None unless the line is one JSON object whose "command" names a command,
// and no object in it repeats a key.
std::optional<Command> parseRequest(const QByteArray& line);

// The object as one line, newline included.
QByteArray line(const QJsonObject& object);
QJsonObject errorAnswer(const QString& message);

}  // namespace sendora::control
