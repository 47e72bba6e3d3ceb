#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

#include "client/NetworkSession.h"

// Shorter network limits from the environment, for trying the agent against
// a service that stalls without waiting out the built-in minute. The limits
// can only be lowered: a slow service never holds the agent longer than the
// built-in values.
namespace sendora::networklimits {

inline constexpr auto kIdleVariable = "SENDORA_IDLE_TIMEOUT_MS";
inline constexpr auto kTransferVariable = "SENDORA_TRANSFER_LIMIT_MS";

// The value of each variable, none when it is not set.
struct Values {
  std::optional<QByteArray> idle;
  std::optional<QByteArray> transfer;
};

// The settings, or the message that names the invalid variable.
std::variant<NetworkSessionSettings, QString> resolve(const Values& values);
// The same for this process's environment.
std::variant<NetworkSessionSettings, QString> fromEnvironment();
// What to say at start about limits that work but cannot serve the agent
// well: an idle timeout shorter than the service holds a job poll.
std::optional<QString> warning(const NetworkSessionSettings& settings);

}  // namespace sendora::networklimits
