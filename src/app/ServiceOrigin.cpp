#include "app/ServiceOrigin.h"

#include "app/EnvironmentVariable.h"
#include "client/AgentClient.h"
#include "client/AgentError.h"

namespace sendora::origin {
namespace {

constexpr auto kSupportPath = "/support";

}  // namespace

std::optional<QUrl> resolve(const std::optional<QByteArray>& value) {
  try {
    return AgentClient::serverURL(value ? QString::fromUtf8(*value) : QString::fromLatin1(kDefault));
  } catch (const AgentError&) {
    return std::nullopt;
  }
}

std::optional<QUrl> fromEnvironment() { return resolve(environmentVariable(kVariable)); }

QUrl supportPage() {
  QUrl page(QString::fromLatin1(kDefault));
  page.setPath(kSupportPath);
  return page;
}

}  // namespace sendora::origin
