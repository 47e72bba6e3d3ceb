#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <stop_token>

#include "client/HttpRequest.h"
#include "client/HttpResponse.h"
#include "client/HttpSession.h"
#include "client/WireMessages.h"
#include "support/JobState.h"
#include "support/LocalPrinter.h"

namespace sendora {

class DeviceClient;

// The agent's only way to the service. A plain value: copies share the
// session and nothing else changes, so any number of operations may run at
// once. Every operation copies what it needs, so a client may go away while
// its operations run.
//
// Failures: AgentError for what the client judges itself, TransportError
// and Cancelled from the session unchanged, DecodingError for a body that
// is not the expected JSON. Nothing here retries.
class AgentClient {
 public:
  // The service takes at most this many printers from one device.
  static constexpr qsizetype kMostPrintersUploaded = 20;

  // `baseURL` is an origin that passed serverURL. Without a session the
  // client makes the production one.
  AgentClient(QUrl baseURL, std::shared_ptr<HttpSession> session, QString appVersion);

  // The origin of `text` without a trailing slash and with the host in lower
  // case; throws AgentError::unsafeURL.
  static QUrl serverURL(const QString& text);
  // "Retry-After" read as a number the way strtod reads it in the C locale;
  // absent unless the whole value is that number with no space around it.
  static std::optional<double> retryAfterSeconds(const QByteArray& value);

  const QUrl& baseURL() const { return baseURL_; }
  const std::shared_ptr<HttpSession>& session() const { return session_; }
  const QString& appVersion() const { return appVersion_; }

  // Same scheme, same host ignoring case, same effective port, no user
  // information.
  bool isSameOrigin(const QUrl& url) const;
  // The job's document URL is the job's own document path at this origin,
  // without query or fragment.
  bool isDocumentURL(const PrintJob& job) const;

  // `path` is a path (with optional query) under the origin, or an absolute
  // URL of the origin.
  HttpRequest request(const QString& path, const QByteArray& method, const std::optional<QString>& token,
                      const std::optional<QByteArray>& body) const;
  // Returns the response when its status is in `accepting`; 401 is always
  // AgentError::unauthorized, any other status AgentError::http.
  QCoro::Task<HttpResponse> send(HttpRequest request, QSet<int> accepting, std::stop_token token) const;

  QCoro::Task<LinkStart> startLink(QString deviceName, std::stop_token token) const;
  QCoro::Task<LinkPoll> pollLink(LinkStart start, std::stop_token token) const;
  // A validated answer, or absent when the service has no version information.
  QCoro::Task<std::optional<AppVersionInfo>> appVersionInfo(std::stop_token token) const;
  // The endpoints of the device that `deviceToken` belongs to.
  DeviceClient forDevice(QString deviceToken) const;

 private:
  // The device's endpoints are reached through DeviceClient, which holds the token.
  friend class DeviceClient;

  // Sends at most the first kMostPrintersUploaded printers, in their order.
  QCoro::Task<void> uploadPrinters(QList<LocalPrinter> printers, QString token, std::stop_token stop) const;
  // Tells the service the device is still there; only the status of the answer counts.
  QCoro::Task<void> heartbeat(QString token, std::stop_token stop) const;
  // Absent when the service has no job for this computer.
  QCoro::Task<std::optional<PrintJob>> nextJob(QString token, std::stop_token stop) const;
  // Writes the job's PDF into `into` as it arrives, over whatever an earlier
  // try left there. The URL is checked before anything is sent; a failed
  // write is a std::filesystem::filesystem_error.
  QCoro::Task<void> document(PrintJob job, QString token, QFile& into, std::stop_token stop) const;
  QCoro::Task<void> status(qint64 jobId, JobState state, std::optional<QString> message, QString token,
                           std::stop_token stop) const;

  QUrl baseURL_;
  std::shared_ptr<HttpSession> session_;
  QString appVersion_;
};

}  // namespace sendora
