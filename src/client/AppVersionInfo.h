#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace sendora {

// The service's word on the newest and the oldest supported agent version.
struct AppVersionInfo {
  QString latestVersion;
  QString minimumVersion;
  QUrl downloadUrl;
  std::optional<QString> releaseNotes;

  // Throws DecodingError.
  static AppVersionInfo decode(const QByteArray& body);

  // Throws AgentError: invalidResponse for versions that do not parse or are
  // out of order, unsafeURL for a download URL the agent must not offer.
  void validate() const;
};

}  // namespace sendora
