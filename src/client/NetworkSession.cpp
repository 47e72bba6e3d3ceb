#include "client/NetworkSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "client/NoCookieJar.h"
#include "client/TransportError.h"
#include "support/Completion.h"

namespace sendora {
namespace {

constexpr auto kTimedOut = "The request timed out.";
constexpr qint64 kReadBufferSize = 1024 * 1024;

// Hands a reply back on every way out of a transfer; aborting a reply that
// has finished does nothing.
struct ReplyDisposal {
  void operator()(QNetworkReply* reply) const {
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  }
};
using OwnedReply = std::unique_ptr<QNetworkReply, ReplyDisposal>;

TransportError timedOut() { return TransportError(QNetworkReply::TimeoutError, kTimedOut); }

bool isTransportFailure(QNetworkReply::NetworkError error, bool hasStatus) {
  // Content and server errors merely restate an HTTP status: the answer
  // stands. Qt also reports 400, 418 and 407 as protocol or proxy errors;
  // with a status on the reply, those are answers too.
  const bool restatesStatus =
      (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
      (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError) ||
      (hasStatus && (error == QNetworkReply::ProtocolInvalidOperationError ||
                     error == QNetworkReply::ProxyAuthenticationRequiredError));
  return error != QNetworkReply::NoError && !restatesStatus;
}

// The status line and headers, as far as they arrived.
HttpResponse headOf(QNetworkReply& reply) {
  HttpResponse response;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) response.status = status.toInt();
  response.headers = reply.rawHeaderPairs();
  return response;
}

// Takes the body off the reply as it arrives, so that Qt holds no more than
// its read buffer and the body is never copied whole; stops taking once the
// body passes the request's limit.
class BodyReader {
 public:
  explicit BodyReader(std::optional<qint64> limit) : limit_(limit) {}

  // The announced length, within the limit, is reserved at once.
  void expect(const QNetworkReply& reply) {
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) return;
    const qint64 announced = length.toLongLong();
    if (limit_ && announced > *limit_) {
      tooLarge_ = true;
    } else if (limit_ && announced > 0) {
      body_.reserve(announced);
    }
  }

  void take(QNetworkReply& reply) {
    if (tooLarge_) return;
    body_.append(reply.readAll());
    tooLarge_ = limit_ && body_.size() > *limit_;
    if (tooLarge_) body_.clear();
  }

  bool tooLarge() const { return tooLarge_; }
  QByteArray body() { return std::move(body_); }

 private:
  std::optional<qint64> limit_;
  QByteArray body_;
  bool tooLarge_ = false;
};

HttpResponse responseOf(QNetworkReply& reply, BodyReader& reader) {
  const QNetworkReply::NetworkError error = reply.error();
  // Qt ends an idle transfer by aborting it; a stop of our own never gets here.
  if (error == QNetworkReply::OperationCanceledError) throw timedOut();
  HttpResponse response = headOf(reply);
  // A body past the limit is left unread; the reply is aborted on the way out.
  response.bodyTooLarge = reader.tooLarge();
  if (response.bodyTooLarge) return response;
  if (isTransportFailure(error, response.status.has_value())) {
    throw TransportError(error, reply.errorString().toStdString());
  }
  reader.take(reply);
  response.bodyTooLarge = reader.tooLarge();
  response.body = reader.body();
  return response;
}

}  // namespace

NetworkSession::NetworkSession(NetworkSessionSettings settings)
    : settings_(std::move(settings)),
      tls_(QSslConfiguration::defaultConfiguration()),
      manager_(std::make_unique<QNetworkAccessManager>()) {
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager_->setCookieJar(new NoCookieJar(manager_.get()));
  // Replacing the list stops Qt from loading the system's list on demand, so
  // the system's certificates go in explicitly.
  if (!settings_.extraCertificateAuthorities.isEmpty()) {
    tls_.setCaCertificates(QSslConfiguration::systemCaCertificates() + settings_.extraCertificateAuthorities);
  }
}

NetworkSession::~NetworkSession() = default;

QCoro::Task<HttpResponse> NetworkSession::perform(HttpRequest request, std::stop_token token) {
  // Outlives the reply, whose connections refer to it.
  BodyReader reader(request.bodyLimit);
  const OwnedReply reply(start(request));
  const Completion<> finished;
  QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [finished] { finished.succeed(); });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &limit,
                   [finished] { finished.fail(std::make_exception_ptr(timedOut())); });
  limit.start(settings_.transferLimit);
  QNetworkReply* const source = reply.get();
  // Bounds what Qt's network thread buffers ahead of this thread's reading.
  source->setReadBufferSize(kReadBufferSize);
  QObject::connect(source, &QNetworkReply::metaDataChanged, source, [finished, source, &reader] {
    reader.expect(*source);
    if (reader.tooLarge()) finished.succeed();
  });
  QObject::connect(source, &QNetworkReply::readyRead, source, [finished, source, &reader] {
    reader.take(*source);
    if (reader.tooLarge()) finished.succeed();
  });
  co_await finished.wait(token);
  co_return responseOf(*reply, reader);
}

QNetworkRequest NetworkSession::networkRequest(const HttpRequest& request) const {
  QNetworkRequest networkRequest(request.url);
  networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  networkRequest.setTransferTimeout(static_cast<int>(settings_.idleTimeout.count()));
  networkRequest.setSslConfiguration(tls_);
  for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
  return networkRequest;
}

QNetworkReply* NetworkSession::start(const HttpRequest& request) {
  const QNetworkRequest networkRequest = this->networkRequest(request);
  // A request without a body that is not a GET still announces an empty one:
  // servers refuse a POST of unknown length.
  if (request.body || request.method != kGetMethod) {
    return manager_->sendCustomRequest(networkRequest, request.method, request.body.value_or(QByteArray()));
  }
  return manager_->sendCustomRequest(networkRequest, request.method);
}

}  // namespace sendora
