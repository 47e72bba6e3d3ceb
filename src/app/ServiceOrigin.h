#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// Which service this agent talks to.
namespace sendora::origin {

inline constexpr auto kVariable = "SENDORA_BASE_URL";
// The service's public origin, used when the variable is not set.
inline constexpr auto kDefault = "https://sendora.app";

// The variable's value, taken as it is (also when empty), else the default,
// validated and normalised by the client's origin rule; none when it fails.
// `value` is the variable's value, none when it is not set.
std::optional<QUrl> resolve(const std::optional<QByteArray>& value);
// The same for this process's environment.
std::optional<QUrl> fromEnvironment();
// What the user is told of `value`, which resolve() refused: the value as
// given (without a password it may hold) and what is wrong with it.
QString refusal(const QByteArray& value);

// The service's public support page.
QUrl supportPage();

}  // namespace sendora::origin
