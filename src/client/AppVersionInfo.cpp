/*
 * Reads the version answer in two steps: decode takes the fields out of the JSON, and validate
 * then judges their meaning. Decoding alone does not make the values fit for use.
 */
#include "client/AppVersionInfo.h"

#include "client/AgentError.h"
#include "client/UrlRules.h"
#include "support/JsonReader.h"
#include "support/SemanticVersion.h"

namespace sendora {
namespace {

constexpr auto kLatestVersion = "latestVersion";
constexpr auto kMinimumVersion = "minimumVersion";
constexpr auto kDownloadUrl = "downloadUrl";
constexpr auto kReleaseNotes = "releaseNotes";

SemanticVersion parsedOrInvalid(const QString& text) {
  const std::optional<SemanticVersion> version = SemanticVersion::parse(text);
  if (!version) throw AgentError::invalidResponse();
  return *version;
}

}  // namespace

AppVersionInfo AppVersionInfo::decode(const QByteArray& body) {
  const JsonReader json = JsonReader::fromBytes(body);
  return AppVersionInfo{json.string(kLatestVersion), json.string(kMinimumVersion), json.url(kDownloadUrl),
                        json.optionalString(kReleaseNotes)};
}

void AppVersionInfo::validate() const {
  const SemanticVersion latest = parsedOrInvalid(latestVersion);
  const SemanticVersion minimum = parsedOrInvalid(minimumVersion);
  // Latest 1.2.0 with minimum 1.3.0 is refused; equal versions pass. Versions are checked before
  // the URL, so an answer wrong in both reports invalidResponse.
  if (latest < minimum) throw AgentError::invalidResponse();
  if (!urlrules::isSafe(downloadUrl)) throw AgentError::unsafeURL();
}

}  // namespace sendora
