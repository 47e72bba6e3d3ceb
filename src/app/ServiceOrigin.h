#pragma once

#include <QByteArray>
#include <QUrl>
#include <optional>

// Which service this agent talks to.
namespace sendora::origin {

inline constexpr auto kVariable = "SENDORA_BASE_URL";
// The service's public origin, used when the variable is not set.
inline constexpr auto kDefault = "https://sendora.app";
inline constexpr auto kInvalid = "Invalid SENDORA_BASE_URL: use an HTTPS origin or http://localhost:3873";

// The variable's value, taken as it is (also when empty), else the default,
// validated and normalised by the client's origin rule; none when it fails.
// `value` is the variable's value, none when it is not set.
std::optional<QUrl> resolve(const std::optional<QByteArray>& value);
// The same for this process's environment.
std::optional<QUrl> fromEnvironment();

// The service's public support page.
QUrl supportPage();

}  // namespace sendora::origin
