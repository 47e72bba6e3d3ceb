/*
 * Turns two optional environment values into network session settings, or into a message about the
 * first value that does not fit. Each limit starts from its built-in default, which is also its
 * upper bound. The warning is a separate step on finished settings, because a short idle timeout
 * is accepted all the same.
 */
#include "app/NetworkLimits.h"

#include "app/EnvironmentVariable.h"

namespace sendora::networklimits {
namespace {

constexpr auto kInvalid = "Invalid %1: use a whole number of milliseconds from 1 to %2";
constexpr auto kShortIdleTimeout =
    "sendora-agent: warning: %1 is below %2: the service holds a job poll for up to 25 seconds, so idle polls time "
    "out and the agent shows \"Offline — retrying\".";
// The service's longest long-poll hold, with a margin.
constexpr std::chrono::milliseconds kShortestUsefulIdleTimeout{30'000};

// Lowers `limit` to the variable's value; false when the value is not a
// whole number of milliseconds within the built-in limit.
bool lower(std::chrono::milliseconds& limit, const std::optional<QByteArray>& value) {
  if (!value) return true;
  bool isNumber = false;
  const qlonglong milliseconds = value->toLongLong(&isNumber);
  // `limit` still holds the built-in value here and serves as the bound. With a limit of 60000,
  // "30000" is taken, while "0", "60001", "30s" and an empty value are refused and leave `limit`
  // as it was.
  if (!isNumber || milliseconds < 1 || milliseconds > limit.count()) return false;
  limit = std::chrono::milliseconds(milliseconds);
  return true;
}

QString invalid(const char* name, std::chrono::milliseconds builtIn) {
  return QString::fromLatin1(kInvalid).arg(QLatin1String(name)).arg(builtIn.count());
}

}  // namespace

std::variant<NetworkSessionSettings, QString> resolve(const Values& values) {
  NetworkSessionSettings settings;
  // A second default copy that lower() never touches; the messages quote their maximum from it.
  const NetworkSessionSettings builtIn;
  if (!lower(settings.idleTimeout, values.idle)) return invalid(kIdleVariable, builtIn.idleTimeout);
  if (!lower(settings.transferLimit, values.transfer)) return invalid(kTransferVariable, builtIn.transferLimit);
  return settings;
}

std::optional<QString> warning(const NetworkSessionSettings& settings) {
  // The bound itself is long enough: 30000 gives no warning, 29999 does.
  if (settings.idleTimeout >= kShortestUsefulIdleTimeout) return std::nullopt;
  return QString(kShortIdleTimeout).arg(QLatin1String(kIdleVariable)).arg(kShortestUsefulIdleTimeout.count());
}

std::variant<NetworkSessionSettings, QString> fromEnvironment() {
  return resolve(Values{environmentVariable(kIdleVariable), environmentVariable(kTransferVariable)});
}

}  // namespace sendora::networklimits
