#include "client/AgentClient.h"
#include "client/AgentError.h"
#include "client/DeviceClient.h"

namespace sendora {
namespace {

constexpr auto kLinkStartPath = "/agent/link/start";
constexpr auto kLinkPollPath = "/agent/link/poll";
constexpr auto kAppVersionPath = "/agent/app-version";
constexpr auto kPrintersPath = "/agent/printers";
constexpr auto kHeartbeatPath = "/agent/heartbeat";
constexpr auto kNextJobPath = "/agent/jobs/next?wait=25";
constexpr auto kJobPathPrefix = "/agent/jobs/";
constexpr auto kDocumentPathSuffix = "/document";
constexpr auto kStatusPathSuffix = "/status";
constexpr auto kPdfMediaType = "application/pdf";
constexpr auto kPdfSignature = "%PDF-";
constexpr qsizetype kLargestDocument = 15 * 1'048'576;
constexpr int kOk = 200;
constexpr int kNoContent = 204;
constexpr int kNotFound = 404;

QString jobPath(qint64 jobId, const char* suffix) { return kJobPathPrefix + QString::number(jobId) + suffix; }

// An answer cut off at its limit cannot be read.
const QByteArray& bodyOf(const HttpResponse& response) {
  if (response.bodyTooLarge) throw AgentError::invalidResponse();
  return response.body;
}

// Nobody reads the answer, so nothing of its body is kept.
HttpRequest unread(HttpRequest request) {
  request.keepsBody = false;
  return request;
}

bool isAcceptableDocument(const HttpResponse& response) {
  return !response.bodyTooLarge && response.mediaType() == kPdfMediaType && response.body.startsWith(kPdfSignature) &&
         response.body.size() <= kLargestDocument;
}

}  // namespace

QCoro::Task<LinkStart> AgentClient::startLink(QString deviceName, std::stop_token token) const {
  const QByteArray body = requestbody::linkStart(deviceName, appVersion_);
  const QSet<int> accepted{kOk};
  const HttpResponse response =
      co_await send(request(kLinkStartPath, kPostMethod, std::nullopt, body), accepted, token);
  co_return LinkStart::decode(bodyOf(response));
}

QCoro::Task<LinkPoll> AgentClient::pollLink(LinkStart start, std::stop_token token) const {
  const QSet<int> accepted{kOk};
  const HttpResponse response =
      co_await send(request(kLinkPollPath, kPostMethod, std::nullopt, start.pollBody()), accepted, token);
  co_return LinkPoll::decode(bodyOf(response));
}

QCoro::Task<std::optional<AppVersionInfo>> AgentClient::appVersionInfo(std::stop_token token) const {
  const QSet<int> accepted{kOk, kNotFound};
  const HttpResponse response =
      co_await send(request(kAppVersionPath, kGetMethod, std::nullopt, std::nullopt), accepted, token);
  if (response.status == kNotFound) co_return std::nullopt;
  AppVersionInfo info = AppVersionInfo::decode(bodyOf(response));
  info.validate();
  co_return info;
}

QCoro::Task<void> AgentClient::uploadPrinters(QList<LocalPrinter> printers, QString token, std::stop_token stop) const {
  const QByteArray body = requestbody::printersUpload(printers.first(std::min(printers.size(), kMostPrintersUploaded)));
  const QSet<int> accepted{kOk};
  co_await send(unread(request(kPrintersPath, kPutMethod, token, body)), accepted, stop);
}

QCoro::Task<void> AgentClient::heartbeat(QString token, std::stop_token stop) const {
  const QSet<int> accepted{kOk};
  co_await send(unread(request(kHeartbeatPath, kPostMethod, token, std::nullopt)), accepted, stop);
}

QCoro::Task<std::optional<PrintJob>> AgentClient::nextJob(QString token, std::stop_token stop) const {
  const QSet<int> accepted{kOk, kNoContent};
  const HttpResponse response = co_await send(request(kNextJobPath, kGetMethod, token, std::nullopt), accepted, stop);
  if (response.status == kNoContent) co_return std::nullopt;
  const PrintJob job = PrintJob::decode(bodyOf(response));
  if (job.jobId < 1) throw AgentError::invalidResponse();
  co_return job;
}

QCoro::Task<QByteArray> AgentClient::document(PrintJob job, QString token, std::stop_token stop) const {
  if (!isDocumentURL(job)) throw AgentError::unsafeURL();
  const QString url = job.documentUrl.toString(QUrl::FullyEncoded);
  const QSet<int> accepted{kOk};
  HttpRequest download = request(url, kGetMethod, token, std::nullopt);
  download.bodyLimit = kLargestDocument;
  const HttpResponse response = co_await send(std::move(download), accepted, stop);
  if (!isAcceptableDocument(response)) throw AgentError::invalidDocument();
  co_return response.body;
}

QCoro::Task<void> AgentClient::status(qint64 jobId, JobState state, std::optional<QString> message, QString token,
                                      std::stop_token stop) const {
  const QByteArray body = requestbody::jobStatus(state, message);
  const QSet<int> accepted{kOk};
  co_await send(unread(request(jobPath(jobId, kStatusPathSuffix), kPostMethod, token, body)), accepted, stop);
}

DeviceClient AgentClient::forDevice(QString deviceToken) const { return DeviceClient(*this, std::move(deviceToken)); }

bool AgentClient::isDocumentURL(const PrintJob& job) const {
  const QUrl& url = job.documentUrl;
  return isSameOrigin(url) && !url.hasQuery() && !url.hasFragment() &&
         url.path(QUrl::FullyEncoded) == jobPath(job.jobId, kDocumentPathSuffix);
}

}  // namespace sendora
