/*
 * Implements the service's endpoints on top of request and send: each operation builds a request,
 * names the statuses it accepts, and decodes the answer or drops it unread. Statuses that mean
 * "nothing there" are accepted and become an absent value instead of an error. Linking and version
 * information go without a device token, the other requests with one. The document download
 * differs: its body streams into a file and is judged by its type and first bytes once it is
 * complete.
 */
#include <QFile>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "client/AgentClient.h"
#include "client/AgentError.h"
#include "client/DeviceClient.h"
#include "client/TransportError.h"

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
// Must equal the length of kPdfSignature; if it were smaller, too few first bytes might be kept
// for the check to succeed.
constexpr qsizetype kPdfSignatureSize = 5;
// 15 * 1,048,576 = 15,728,640 bytes.
constexpr qsizetype kLargestDocument = 15 * 1'048'576;
constexpr auto kWriteFailed = "Could not write the downloaded document";
constexpr int kOk = 200;
constexpr int kNoContent = 204;
constexpr int kNotFound = 404;

// Job 7 with the status suffix gives "/agent/jobs/7/status".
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

// `start`: the first bytes of the body.
bool isAcceptableDocument(const HttpResponse& response, const QByteArray& start) {
  // All three must hold: a complete body, the PDF media type, and the signature at the very start.
  // An empty body fails on the signature.
  return !response.bodyTooLarge && response.mediaType() == kPdfMediaType && start.startsWith(kPdfSignature);
}

std::filesystem::filesystem_error writeFailure(const QFile& file) {
  return std::filesystem::filesystem_error(kWriteFailed, file.fileName().toStdString(),
                                           std::make_error_code(std::errc::io_error));
}

// Takes a document's body as it arrives: into the file, and its first bytes
// aside for the check of what it is.
class DocumentWriter {
 public:
  explicit DocumentWriter(QFile& into) : into_(into) {}

  bool write(QByteArrayView bytes) {
    // The signature may arrive split, so bytes are added until at least five are kept. Pieces of 2
    // and 10 bytes leave 2 + 5 = 7, which is enough, since the check looks only at the beginning.
    if (start_.size() < kPdfSignatureSize) start_ += bytes.first(std::min(bytes.size(), kPdfSignatureSize));
    // A short write counts as a failure too, not only an error of the device.
    failed_ = into_.write(bytes.data(), bytes.size()) != bytes.size();
    return !failed_;
  }
  bool failed() const { return failed_; }
  const QByteArray& start() const { return start_; }

 private:
  QFile& into_;
  QByteArray start_;
  bool failed_ = false;
};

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
  // This service offers no version information, which is an ordinary answer; the body is not
  // decoded.
  if (response.status == kNotFound) co_return std::nullopt;
  AppVersionInfo info = AppVersionInfo::decode(bodyOf(response));
  // Throws before the information is handed out, so callers get only versions and a download URL
  // that passed.
  info.validate();
  co_return info;
}

QCoro::Task<void> AgentClient::uploadPrinters(QList<LocalPrinter> printers, QString token, std::stop_token stop) const {
  // The minimum keeps first() within the list: 25 printers send 20, 3 send 3, and none send an
  // empty list.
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
  // Has to come before decoding, because an answer with this status has no body to read.
  if (response.status == kNoContent) co_return std::nullopt;
  const PrintJob job = PrintJob::decode(bodyOf(response));
  // Job ids start at 1; a smaller one is treated as a broken answer before it can be used in a
  // path.
  if (job.jobId < 1) throw AgentError::invalidResponse();
  co_return job;
}

QCoro::Task<void> AgentClient::document(PrintJob job, QString token, QFile& into, std::stop_token stop) const {
  // Checked before the request is built, because the request carries the device's token and must
  // not take it to another address.
  if (!isDocumentURL(job)) throw AgentError::unsafeURL();
  const QString url = job.documentUrl.toString(QUrl::FullyEncoded);
  const QSet<int> accepted{kOk};
  // What an earlier try wrote goes.
  if (!into.resize(0) || !into.seek(0)) throw writeFailure(into);
  DocumentWriter writer(into);
  HttpRequest download = request(url, kGetMethod, token, std::nullopt);
  download.bodyLimit = kLargestDocument;
  // The sink refers to the writer in this coroutine's frame, which stays alive while send is
  // awaited below.
  download.bodySink = [&writer](QByteArrayView bytes) { return writer.write(bytes); };
  HttpResponse response;
  try {
    response = co_await send(std::move(download), accepted, stop);
  } catch (const TransportError&) {
    // A write that fails inside the sink surfaces as a transport failure; the writer knows the
    // real cause, so the caller gets a file error instead. Other transport failures pass
    // unchanged.
    if (writer.failed()) throw writeFailure(into);
    throw;
  }
  // QFile buffers what it is given, so a full disk may show only here, after each write has
  // succeeded.
  if (!into.flush()) throw writeFailure(into);
  // By now the bytes are already in the file, so after this error its content must not be used.
  if (!isAcceptableDocument(response, writer.start())) throw AgentError::invalidDocument();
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
  // Compares the path in encoded form, so an escaped slash does not pass for a real one. For job 7
  // only "/agent/jobs/7/document" fits; another job's document is refused.
  return isSameOrigin(url) && !url.hasQuery() && !url.hasFragment() &&
         url.path(QUrl::FullyEncoded) == jobPath(job.jobId, kDocumentPathSuffix);
}

}  // namespace sendora
