/*
 * Picks the service's origin from an optional setting or the built-in default, and words the
 * refusal of a setting that does not pass. The client's origin rule alone decides what is
 * accepted. The checks here run afterwards, only to find the reason to show, so they count on a
 * value that was already refused.
 */
#include "app/ServiceOrigin.h"

#include "app/EnvironmentVariable.h"
#include "client/AgentClient.h"
#include "client/AgentError.h"
#include "support/Text.h"

namespace sendora::origin {
namespace {

constexpr auto kSupportPath = "/support";
constexpr auto kRefusal = "Invalid SENDORA_BASE_URL '%1': %2; use an HTTPS origin or http://localhost:3873";
constexpr auto kEmpty = "it is empty";
constexpr auto kNotAnOrigin = "it is not an origin such as https://print.example.com";
constexpr auto kUserInfo = "it holds a user name or password";
constexpr auto kOtherScheme = "its scheme is not https";
constexpr auto kMoreThanOrigin = "it has a path, a query or a fragment";
constexpr auto kPlainHttp = "plain HTTP is only for a service on this computer";
constexpr auto kHttps = "https";
constexpr auto kHttp = "http";
constexpr auto kRootPath = "/";

// Checked in the order a person would mend them.
const char* whatIsWrong(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return kNotAnOrigin;
  if (!url.userInfo().isEmpty()) return kUserInfo;
  if (url.scheme() != kHttps && url.scheme() != kHttp) return kOtherScheme;
  // A lone slash counts as no path, as it does in the client's rule.
  if (url.hasQuery() || url.hasFragment() || (!url.path().isEmpty() && url.path() != kRootPath)) {
    return kMoreThanOrigin;
  }
  // Reached by elimination. Called with an acceptable HTTPS origin, this function would give the
  // same answer, so it must see refused values only.
  return kPlainHttp;
}

}  // namespace

std::optional<QUrl> resolve(const std::optional<QByteArray>& value) {
  try {
    return AgentClient::serverURL(value ? QString::fromUtf8(*value) : QString::fromLatin1(kDefault));
  } catch (const AgentError&) {
    return std::nullopt;
  }
}

std::optional<QUrl> fromEnvironment() { return resolve(environmentVariable(kVariable)); }

QString refusal(const QByteArray& value) {
  // Strict mode, as in AgentClient::serverURL, so the reason is sought in the same reading of the
  // text that was refused.
  const QUrl url(QString::fromUtf8(value), QUrl::StrictMode);
  // A password in the variable is the proxy's or the service's secret: never repeated.
  const QString shown = url.password().isEmpty() ? QString::fromUtf8(value) : url.toString(QUrl::RemovePassword);
  // The empty value is told apart here because whatIsWrong() would call it not an origin. Both
  // places are filled in one call, so a "%2" inside the shown value stays plain text.
  return QString(kRefusal).arg(text::withControlsReplaced(shown), value.isEmpty() ? kEmpty : whatIsWrong(url));
}

QUrl supportPage() {
  // Built from the default and not from the configured origin: setting the variable does not move
  // this page.
  QUrl page(QString::fromLatin1(kDefault));
  page.setPath(kSupportPath);
  return page;
}

}  // namespace sendora::origin
