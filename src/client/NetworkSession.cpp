#include "client/NetworkSession.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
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
#include <cstddef>
#include <functional>
#include <optional>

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
// A connection whose peer went silent (a NAT or a proxy that dropped its
// session) is found within a minute and a half, not the kernel's two hours.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;
// Before its tunnel is up a connection to a proxy has written the CONNECT,
// and at most one more write: the CONNECT again with credentials, or the TLS
// greeting. A tunnel that carried a request has written more.
constexpr __u32 kMostWritesBeforeTheTunnel = 2;
// How often the connections to a proxy are looked at while a tunnel is set up.
constexpr std::chrono::milliseconds kTunnelWatchInterval{10};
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

// What the kernel counts of a TCP connection; none from a kernel too old to
// count the writes (before Linux 4.6).
std::optional<tcp_info> tcpInfoOf(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  const bool hasWrites = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
                         length >= offsetof(tcp_info, tcpi_data_segs_out) + sizeof info.tcpi_data_segs_out;
  return hasWrites ? std::optional(info) : std::nullopt;
}

// A connection to a proxy that has not yet written more than a CONNECT needs
// and has taken more than `received` bytes: what it took is the proxy's
// answer to the CONNECT (or the start of the service's greeting), never an
// answer of the service.
bool isSettingUpATunnel(int fd, qint64 received) {
  const std::optional<tcp_info> info = tcpInfoOf(fd);
  return info && info->tcpi_data_segs_out <= kMostWritesBeforeTheTunnel &&
         static_cast<qint64>(info->tcpi_bytes_received) > received;
}

// Each TCP connection of this process to `port`: Qt's, on its network
// thread. The descriptors stay Qt's: nothing here closes one.
void forEachConnectionTo(int port, const std::function<void(int)>& visit) {
  const QStringList descriptors = QDir(kOwnDescriptors).entryList(QDir::Files | QDir::System);
  for (const QString& name : descriptors) {
    bool isNumber = false;
    const int fd = name.toInt(&isNumber);
    struct stat status {};
    if (!isNumber || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    if (peerPort(fd) == port) visit(fd);
  }
}

// Qt 6.4 reads an answer on its network thread for as long as bytes keep
// coming, and sees no abort meanwhile (its head byte by byte): an answer that
// never ends would hold that thread, and every other transfer of the session,
// until the server stops. Only the end of the connection wakes it: each TCP
// connection to the port with bytes waiting is shut down (never closed:
// the descriptor stays Qt's, which then closes it). A transfer of the same
// service that was receiving just then fails with it and is tried again.
void shutDownFedConnections(int port) {
  forEachConnectionTo(port, [](int fd) {
    if (isBeingFed(fd)) ::shutdown(fd, SHUT_RDWR);
  });
}

// Qt 6.4 keeps a proxy's answer to a CONNECT whole in memory until its blank
// line, however long, and a transfer waiting for its tunnel is not on the
// connection yet, so ending the transfer leaves the connection to the proxy.
// Each connection to the proxy still setting up a tunnel that has taken more
// than `received` bytes is shut down; a transfer waiting on it fails and is
// tried again. Whether there was one.
bool endTunnelSetUps(int proxyPort, qint64 received) {
  bool ended = false;
  forEachConnectionTo(proxyPort, [received, &ended](int fd) {
    if (!isSettingUpATunnel(fd, received)) return;
    ::shutdown(fd, SHUT_RDWR);
    ended = true;
  });
  return ended;
}

// Qt turns keepalive on for the connections it has set up, with the kernel's
// timing, which notices a dead peer after more than two hours.
void keepConnectionsAlive(int port) {
  forEachConnectionTo(port, [](int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof kKeepAliveIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
  });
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

// Whether this side ended the transfer, by a limit or a stop: Qt ends an
// idle one by aborting it.
bool isEndedHere(const QNetworkReply& reply) {
  return !reply.isFinished() || reply.error() == QNetworkReply::OperationCanceledError;
}

// On the way out of a transfer that this side ended while the answer was
// still coming, frees Qt's network thread from it (see
// shutDownFedConnections), so that the connection is dropped, not drained.
struct ConnectionRelease {
  const QNetworkReply& reply;
  int port;

  ~ConnectionRelease() {
    if (isEndedHere(reply)) shutDownFedConnections(port);
  }
};

// Keeps the set-up of a transfer's tunnel through a proxy within bounds (see
// endTunnelSetUps): while the transfer waits for its tunnel, the proxy's
// answer to the CONNECT may not pass the largest head; and a transfer this
// side ends before its tunnel is up takes the set-up it waited on with it.
// A connection to the proxy that forwards a plain request looks like one
// setting up a tunnel, so nothing is cut while `mayCut` says no.
class TunnelWatch {
 public:
  TunnelWatch(const QNetworkReply& reply, int proxyPort, std::function<bool()> mayCut)
      : reply_(reply), proxyPort_(proxyPort), mayCut_(std::move(mayCut)) {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      if (mayCut_() && endTunnelSetUps(proxyPort_, kLargestHead)) hasCutAnAnswer_ = true;
    });
    for (const auto signal :
         {&QNetworkReply::encrypted, &QNetworkReply::requestSent, &QNetworkReply::metaDataChanged}) {
      QObject::connect(&reply, signal, &timer_, [this] {
        isUp_ = true;
        timer_.stop();
      });
    }
    QObject::connect(&reply, &QNetworkReply::finished, &timer_, [this] { timer_.stop(); });
    timer_.start(kTunnelWatchInterval);
  }

  ~TunnelWatch() {
    if (!isUp_ && isEndedHere(reply_) && mayCut_()) endTunnelSetUps(proxyPort_, -1);
  }

  TunnelWatch(const TunnelWatch&) = delete;
  TunnelWatch& operator=(const TunnelWatch&) = delete;

  // Whether the proxy answered a CONNECT past the largest head.
  bool hasCutAnAnswer() const { return hasCutAnAnswer_; }

 private:
  const QNetworkReply& reply_;
  int proxyPort_;
  std::function<bool()> mayCut_;
  QTimer timer_;
  bool isUp_ = false;
  bool hasCutAnAnswer_ = false;
};

// Counts a transfer for as long as it runs.
class CountedTransfer {
 public:
  explicit CountedTransfer(int& count) : count_(count) { ++count_; }
  ~CountedTransfer() { --count_; }
  CountedTransfer(const CountedTransfer&) = delete;
  CountedTransfer& operator=(const CountedTransfer&) = delete;

 private:
  int& count_;
};

// A manager of Qt's, with its own network thread and its own connections:
// redirects never followed, no cookies, and the proxies of the rules.
std::shared_ptr<QNetworkAccessManager> newManager(const ProxyRules& proxies) {
  auto manager = std::make_shared<QNetworkAccessManager>();
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager->setCookieJar(new NoCookieJar(manager.get()));
  manager->setProxyFactory(new RulesProxyFactory(proxies));
  return manager;
}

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
    : settings_(std::move(settings)), manager_(newManager(settings_.proxies)) {}

NetworkSession::~NetworkSession() = default;

QCoro::Task<HttpResponse> NetworkSession::perform(HttpRequest request, std::stop_token token) {
  // Outlives the reply, which is its child, and the connections the reply used.
  const std::shared_ptr<QNetworkAccessManager> manager = manager_;
  // Outlives the reply, whose connections refer to it.
  BodyReader reader(request.bodyLimit, request.keepsBody);
  const OwnedReply reply(start(*manager, request));
  const QNetworkProxy proxy = settings_.proxies.proxyFor(request.url);
  const bool isProxied = proxy.type() != QNetworkProxy::NoProxy;
  const bool isTunnelled = isProxied && request.url.scheme() != kPlainScheme;
  // Through a proxy, the connection Qt reads from is the proxy's.
  const int peerPort = isProxied ? proxy.port() : urlrules::effectivePort(request.url);
  const ConnectionRelease release{*reply, peerPort};
  std::optional<CountedTransfer> forwarded;
  if (isProxied && !isTunnelled) forwarded.emplace(forwardedTransfers_);
  std::optional<TunnelWatch> tunnel;
  if (isTunnelled) tunnel.emplace(*reply, peerPort, [this] { return forwardedTransfers_ == 0; });
  const Completion<> finished;
  QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [finished] { finished.succeed(); });
  // A request that opened a connection is out on it once sent: a connection
  // that may idle in Qt's cache afterwards, and must notice a peer that has
  // gone. One reused was set up when it was opened.
  const auto opensConnection = std::make_shared<bool>(false);
  QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, reply.get(),
                   [opensConnection] { *opensConnection = true; });
  QObject::connect(reply.get(), &QNetworkReply::requestSent, reply.get(), [peerPort, opensConnection] {
    if (*opensConnection) keepConnectionsAlive(peerPort);
  });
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
  try {
    co_await finished.wait(token);
    co_return responseOf(*reply, reader, proxy);
  } catch (const TransportError& error) {
    if (error.code() == QNetworkReply::TimeoutError) retire(manager);
    // Qt saw the connection end that this side cut: the proxy never opened the tunnel.
    if (error.code() == QNetworkReply::ProxyConnectionClosedError && tunnel && tunnel->hasCutAnAnswer()) {
      throw ProxyError(QNetworkReply::UnknownProxyError, proxy);
    }
    throw;
  }
}

// Qt gives a new transfer to the connections it already has for the same
// service and proxy, and one that let a transfer run out of time may never
// answer (a proxy that took the connection and went silent holds every
// later transfer behind it). Later transfers get a manager of their own; the
// old one, its network thread and its connections go with its last transfer.
// Clearing the old manager's connection cache instead would end its thread,
// and every transfer still on it, the long poll among them.
void NetworkSession::retire(const std::shared_ptr<QNetworkAccessManager>& manager) {
  if (manager_ == manager) manager_ = newManager(settings_.proxies);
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

QNetworkReply* NetworkSession::start(QNetworkAccessManager& manager, const HttpRequest& request) {
  const QNetworkRequest networkRequest = this->networkRequest(request);
  // A request without a body that is not a GET still announces an empty one:
  // servers refuse a POST of unknown length.
  if (request.body || request.method != kGetMethod) {
    return manager.sendCustomRequest(networkRequest, request.method, request.body.value_or(QByteArray()));
  }
  return manager.sendCustomRequest(networkRequest, request.method);
}

}  // namespace sendora
