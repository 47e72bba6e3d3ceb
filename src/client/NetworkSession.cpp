#include "client/NetworkSession.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "client/CertificateError.h"
#include "client/NoCookieJar.h"
#include "client/ProxyError.h"
#include "client/TransportError.h"
#include "client/UrlRules.h"
#include "support/Completion.h"

namespace sendora {
namespace {

constexpr auto kTimedOut = "The request timed out.";
constexpr qint64 kReadBufferSize = 1024 * 1024;
// The status line and the headers together; no answer of the service comes near.
constexpr qint64 kLargestHead = 64 * 1024;
// What a header line adds to its name and value: ": " and CR LF.
constexpr qint64 kHeaderLineFraming = 4;

constexpr auto kOwnDescriptors = "/proc/self/fd";
constexpr auto kChallengeHeader = "WWW-Authenticate";
constexpr auto kBasicScheme = "basic";
constexpr auto kPlainScheme = "http";
constexpr auto kTlsScheme = "https";

std::optional<int> peerPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return std::nullopt;
}

// Bytes wait unread on it: a connection whose head Qt is still reading.
bool isBeingFed(int fd) {
  int waiting = 0;
  return ::ioctl(fd, SIOCINQ, &waiting) == 0 && waiting > 0;
}

// Qt 6.4 reads an answer on its network thread for as long as bytes keep
// coming, and sees no abort meanwhile (its head byte by byte): an answer that
// never ends would hold that thread, and every other transfer of the session,
// until the server stops. Only the end of the connection wakes it: each TCP
// connection to the port with bytes waiting is shut down (never closed:
// the descriptor stays Qt's, which then closes it). A transfer of the same
// service that was receiving just then fails with it and is tried again.
void shutDownFedConnections(int port) {
  const QStringList descriptors = QDir(kOwnDescriptors).entryList(QDir::Files | QDir::System);
  for (const QString& name : descriptors) {
    bool isNumber = false;
    const int fd = name.toInt(&isNumber);
    struct stat status {};
    if (!isNumber || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    if (peerPort(fd) == port && isBeingFed(fd)) ::shutdown(fd, SHUT_RDWR);
  }
}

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

// Some proxies (tinyproxy among them) refuse wrong credentials with a 401 and
// a Basic challenge instead of a 407. On a plain request through a proxy that
// answer is the proxy's: the service never asks for Basic. Inside a tunnel
// every answer is the service's; the proxy's own stop the tunnel before it opens.
bool isProxysBasicChallenge(const QNetworkReply& reply) {
  return reply.url().scheme() == kPlainScheme && reply.error() == QNetworkReply::AuthenticationRequiredError &&
         reply.rawHeader(kChallengeHeader).trimmed().toLower().startsWith(kBasicScheme);
}

// The failure of a transfer that went through `proxy`, when it is the proxy's:
// through a proxy even a 407 with its status line is the proxy's refusal,
// never the service's answer.
void throwIfProxyFailed(const QNetworkReply& reply, const QNetworkProxy& proxy) {
  const QNetworkReply::NetworkError error =
      isProxysBasicChallenge(reply) ? QNetworkReply::ProxyAuthenticationRequiredError : reply.error();
  if (const std::optional<ProxyError> failure = ProxyError::of(error, proxy)) throw *failure;
}

// A handshake that failed once the service had shown its certificate failed
// on that certificate: Qt 6.4 tells no more in its code, but keeps the
// certificate it refused. One that failed before (a server that speaks no
// TLS) stays a plain transport failure.
void throwIfCertificateRefused(const QNetworkReply& reply) {
  if (reply.error() == QNetworkReply::SslHandshakeFailedError && !reply.sslConfiguration().peerCertificate().isNull()) {
    throw CertificateError(reply.url());
  }
}

// Hands Qt the proxy of the rules for each request.
class RulesProxyFactory : public QNetworkProxyFactory {
 public:
  explicit RulesProxyFactory(ProxyRules rules) : rules_(std::move(rules)) {}

  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return {rules_.proxyFor(query.url())}; }

 private:
  ProxyRules rules_;
};

// The head as it came on the wire, near enough: Qt keeps no count of it, and
// shows it only once it is whole. A head that never ends is ended by the
// transfer limit instead.
qint64 headSize(const QNetworkReply& reply) {
  qint64 size = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().size();
  for (const auto& [name, value] : reply.rawHeaderPairs()) size += name.size() + value.size() + kHeaderLineFraming;
  return size;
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
  BodyReader(std::optional<qint64> limit, bool keeps) : limit_(limit), keeps_(keeps) {}

  // The announced length, within the limit, is reserved at once; a head too
  // large to take ends the answer before any of its body is read.
  void expect(const QNetworkReply& reply) {
    headTooLarge_ = headSize(reply) > kLargestHead;
    if (headTooLarge_) return;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) return;
    const qint64 announced = length.toLongLong();
    if (limit_ && announced > *limit_) {
      tooLarge_ = true;
    } else if (limit_ && announced > 0 && keeps_) {
      body_.reserve(announced);
    }
  }

  void take(QNetworkReply& reply) {
    if (isDone()) return;
    // An answer nobody reads is read all the same, and dropped: a small one
    // leaves its connection fit for the next request.
    const QByteArray bytes = reply.readAll();
    received_ += bytes.size();
    if (keeps_) body_.append(bytes);
    tooLarge_ = limit_ && received_ > *limit_;
    if (tooLarge_) body_.clear();
  }

  bool tooLarge() const { return tooLarge_; }
  bool headTooLarge() const { return headTooLarge_; }
  // Whether reading ends here, the answer read as far as it will be.
  bool isDone() const { return tooLarge_ || headTooLarge_; }
  QByteArray body() { return std::move(body_); }

 private:
  std::optional<qint64> limit_;
  bool keeps_;
  QByteArray body_;
  qint64 received_ = 0;
  bool tooLarge_ = false;
  bool headTooLarge_ = false;
};

// On the way out of a transfer that this side ended (by a limit or a stop)
// while the answer was still coming, frees Qt's network thread from it (see
// shutDownFedConnections), so that the connection is dropped, not drained.
struct ConnectionRelease {
  const QNetworkReply& reply;
  int port;

  ~ConnectionRelease() {
    if (!reply.isFinished() || reply.error() == QNetworkReply::OperationCanceledError) shutDownFedConnections(port);
  }
};

HttpResponse responseOf(QNetworkReply& reply, BodyReader& reader, const QNetworkProxy& proxy) {
  // No status: an answer the client does not take.
  if (reader.headTooLarge()) return HttpResponse();
  HttpResponse response = headOf(reply);
  // A body past the limit was left unread, its reply aborted.
  response.bodyTooLarge = reader.tooLarge();
  if (response.bodyTooLarge) return response;
  const QNetworkReply::NetworkError error = reply.error();
  // Qt ends an idle transfer by aborting it; a stop of our own never gets here.
  if (error == QNetworkReply::OperationCanceledError) throw timedOut();
  throwIfProxyFailed(reply, proxy);
  throwIfCertificateRefused(reply);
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
    : settings_(std::move(settings)), manager_(std::make_unique<QNetworkAccessManager>()) {
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager_->setCookieJar(new NoCookieJar(manager_.get()));
  manager_->setProxyFactory(new RulesProxyFactory(settings_.proxies));
}

NetworkSession::~NetworkSession() = default;

QCoro::Task<HttpResponse> NetworkSession::perform(HttpRequest request, std::stop_token token) {
  // Outlives the reply, whose connections refer to it.
  BodyReader reader(request.bodyLimit, request.keepsBody);
  const OwnedReply reply(start(request));
  const QNetworkProxy proxy = settings_.proxies.proxyFor(request.url);
  // Through a proxy, the connection Qt reads from is the proxy's.
  const int peerPort = proxy.type() == QNetworkProxy::NoProxy ? urlrules::effectivePort(request.url) : proxy.port();
  const ConnectionRelease release{*reply, peerPort};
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
  // The limit timer above ends the transfer in any phase, the head included.
  // Past a limit of size it ends at once: aborted here and now, before Qt
  // buffers any more of what is already on its way.
  const auto endWhenDone = [finished, source, &reader] {
    if (!reader.isDone()) return;
    source->abort();
    finished.succeed();
  };
  QObject::connect(source, &QNetworkReply::metaDataChanged, source, [source, &reader, endWhenDone] {
    reader.expect(*source);
    endWhenDone();
  });
  QObject::connect(source, &QNetworkReply::readyRead, source, [source, &reader, endWhenDone] {
    reader.take(*source);
    endWhenDone();
  });
  co_await finished.wait(token);
  co_return responseOf(*reply, reader, proxy);
}

QNetworkRequest NetworkSession::networkRequest(const HttpRequest& request) {
  QNetworkRequest networkRequest(request.url);
  networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  networkRequest.setTransferTimeout(static_cast<int>(settings_.idleTimeout.count()));
  if (request.url.scheme() == kTlsScheme) networkRequest.setSslConfiguration(tls());
  for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
  return networkRequest;
}

const QSslConfiguration& NetworkSession::tls() {
  if (!tls_) tls_ = settings_.authorities.configuration();
  return *tls_;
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
