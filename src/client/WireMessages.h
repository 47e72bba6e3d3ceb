#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "support/JobState.h"
#include "support/LocalPrinter.h"

// The records the service sends and the bodies the agent sends: one unit.
namespace sendora {

// A pending link that the user must approve in the browser.
struct LinkStart {
  QString linkId;
  QUrl linkUrl;
  QString pollToken;  // a secret: sent back when polling, never shown
  qint64 expiresIn = 0;

  // Throws DecodingError.
  static LinkStart decode(const QByteArray& body);
  // The body that polls this link.
  QByteArray pollBody() const;
};

// The service's answer to a link poll; every member may be absent.
struct LinkPoll {
  std::optional<QString> state;
  std::optional<bool> approved;
  std::optional<QString> deviceId;
  std::optional<QString> deviceToken;  // a secret: never shown

  // Throws DecodingError.
  static LinkPoll decode(const QByteArray& body);
};

// One print job handed out by the service.
struct PrintJob {
  qint64 jobId = 0;
  QString printerName;
  // Shortened as every free text is (text::contractString).
  QString title;
  qint64 copies = 0;
  QUrl documentUrl;

  bool operator==(const PrintJob&) const = default;

  // Throws DecodingError; the job id and URL are checked by the client.
  static PrintJob decode(const QByteArray& body);
};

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

// The JSON bodies the agent sends (the link poll's is LinkStart::pollBody).
namespace requestbody {

// The device name is shortened to the service's limit.
QByteArray linkStart(const QString& deviceName, const QString& appVersion);
// Sends the printers as given; the caller makes the cut.
QByteArray printersUpload(const QList<LocalPrinter>& printers);
// Leaves the message out when there is none; a message is shortened.
QByteArray jobStatus(JobState state, const std::optional<QString>& message);

}  // namespace requestbody

}  // namespace sendora
