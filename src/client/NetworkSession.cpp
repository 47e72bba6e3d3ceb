#include "client/NetworkSession.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <optional>

#include "client/CertificateError.h"
#include "client/CurlMulti.h"
#include "client/ProxyError.h"
#include "client/TransportError.h"
#include "support/Completion.h"

namespace sendora {
namespace {

constexpr auto kTimedOut = "The request timed out.";
constexpr auto kUnsafeHeader = "A request header holds a line break.";
constexpr auto kSinkRefused = "The body could not be taken where it goes.";
// The status line and the headers together, the proxy's answer to a CONNECT
// included; no answer of the service comes near. curl bounds one line by
// itself (CURL_MAX_HTTP_HEADER, 100 KiB; a CONNECT answer's line at 16 KiB).
constexpr qint64 kLargestHead = 64 * 1024;
// A connection whose peer went silent (a NAT or a proxy that dropped its
// session) is found within a minute and a half, not the kernel's two hours.
constexpr long kKeepAliveIdleSeconds = 60;
constexpr long kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;
// What curl reads from a socket at once: a large download takes a few dozen
// turns of the event loop instead of a thousand.
constexpr long kReadBufferSize = 256 * 1024;
constexpr auto kProtocols = "http,https";
constexpr auto kPlainScheme = "http";
constexpr auto kStatusLinePrefix = "HTTP/";
constexpr auto kChallengeHeader = "WWW-Authenticate";
constexpr auto kBasicScheme = "basic";
// Sent empty, a header curl would add is left out: no form type for a body
// the request did not type, no wait for a "100 Continue", no Accept the
// service never asked for.
constexpr auto kNoContentType = "Content-Type:";
constexpr auto kNoExpect = "Expect:";
constexpr auto kNoAccept = "Accept:";
constexpr int kProxyAuthenticationRequired = 407;
constexpr int kUnauthorized = 401;

bool isSuccess(long status) { return status >= 200 && status < 300; }

std::optional<int> statusOfLine(const QByteArray& line) {
  bool isNumber = false;
  const int status = line.split(' ').value(1).toInt(&isNumber);
  return isNumber ? std::optional(status) : std::nullopt;
}

// "http://host:port" of the proxy, an IPv6 address in brackets; its user and
// password go to curl on their own.
QByteArray proxyUrlOf(const QNetworkProxy& proxy) {
  QUrl url;
  url.setScheme(kPlainScheme);
  url.setHost(proxy.hostName());
  url.setPort(proxy.port());
  return url.toEncoded();
}

// The kernel's probes of a kept connection: curl sets when they start and
// how often they go, not how many.
int keepAliveProbes(void*, curl_socket_t socket, curlsocktype) {
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
  return CURL_SOCKOPT_OK;
}

// Some proxies (tinyproxy among them) refuse wrong credentials with a 401 and
// a Basic challenge instead of a 407. On a plain request through a proxy that
// answer is the proxy's: the service never asks for Basic.
bool isProxysRefusal(const HttpResponse& response) {
  return response.status == kProxyAuthenticationRequired ||
         (response.status == kUnauthorized &&
          response.header(kChallengeHeader).value_or(QByteArray()).trimmed().toLower().startsWith(kBasicScheme));
}

// One request on one easy handle of curl's, and what came back of it.
class Transfer {
 public:
  // Ends itself as timed out, through `finished`, when no byte has moved for
  // the settings' idle time.
  Transfer(HttpRequest request, const NetworkSessionSettings& settings, QNetworkProxy proxy, CURLSH* share,
           const Completion<CURLcode>& finished);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  // The response, or the failure, of a transfer that curl ended with `result`.
  HttpResponse outcome(CURLcode result);

 private:
  static size_t onHead(char* bytes, size_t, size_t size, void* self);
  static size_t onBody(char* bytes, size_t, size_t size, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent);
  void setUp(const NetworkSessionSettings& settings, CURLSH* share);
  void setUpProxy();
  void setUpHeaders();
  bool takeHeadLine(const QByteArray& line);
  bool takeBody(const char* bytes, size_t size);
  long info(CURLINFO what) const;
  [[noreturn]] void fail(CURLcode result) const;
  bool isProxied() const { return proxy_.type() != QNetworkProxy::NoProxy; }
  bool isTunnelled() const { return isProxied() && request_.url.scheme() != kPlainScheme; }

  HttpRequest request_;
  QNetworkProxy proxy_;
  CURL* easy_;
  QTimer idle_;
  curl_off_t sent_ = 0;
  curl_slist* headers_ = nullptr;
  HttpResponse response_;
  qint64 headSize_ = 0;
  qint64 bodySize_ = 0;
  std::optional<int> headStatus_;
  bool tunnelIsOpen_ = false;
  bool headTooLarge_ = false;
  bool sinkRefused_ = false;
  // Which head passed the limit: the proxy's answer to the CONNECT.
  bool proxysHeadTooLarge_ = false;
};

Transfer::Transfer(HttpRequest request, const NetworkSessionSettings& settings, QNetworkProxy proxy, CURLSH* share,
                   const Completion<CURLcode>& finished)
    : request_(std::move(request)), proxy_(std::move(proxy)), easy_(curl_easy_init()) {
  if (!easy_) throw std::bad_alloc();
  // curl's own stall check counts whole seconds of an average over several:
  // a server that sent a few bytes and went silent would hold the transfer
  // for seconds past a limit of milliseconds.
  idle_.setSingleShot(true);
  idle_.setInterval(settings.idleTimeout);
  QObject::connect(&idle_, &QTimer::timeout, &idle_, [finished] { finished.succeed(CURLE_OPERATION_TIMEDOUT); });
  idle_.start();
  setUpHeaders();
  setUp(settings, share);
}

Transfer::~Transfer() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
}

void Transfer::setUp(const NetworkSessionSettings& settings, CURLSH* share) {
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_SHARE, share);
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.toEncoded().constData());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.transferLimit.count()));
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReadBufferSize);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &keepAliveProbes);
  const std::optional<QByteArray> authorities = settings.authorities.file();
  curl_easy_setopt(easy_, CURLOPT_CAINFO, authorities ? authorities->constData() : nullptr);
  curl_easy_setopt(easy_, CURLOPT_CAPATH, settings.authorities.folders().constData());
  if (request_.bodyLimit) curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{*request_.bodyLimit});
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHead);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  setUpProxy();
  if (request_.method == kGetMethod && !request_.body) {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    return;
  }
  // A request without a body that is not a GET still announces an empty one:
  // servers refuse a POST of unknown length.
  if (!request_.body) request_.body.emplace();
  curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.constData());
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{request_.body->size()});
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body->constData());
}

void Transfer::setUpProxy() {
  // The rules have chosen; curl reads no variable of its own.
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
  if (!isProxied()) {
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxyUrlOf(proxy_).constData());
  curl_easy_setopt(easy_, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
  if (!proxy_.user().isEmpty()) {
    curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, proxy_.user().toUtf8().constData());
    curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, proxy_.password().toUtf8().constData());
  }
  // The request's own headers (the token among them) never go to the
  // proxy with a CONNECT: only inside the tunnel, to the service.
  curl_easy_setopt(easy_, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
}

void Transfer::setUpHeaders() {
  bool hasContentType = false;
  for (const auto& [name, value] : request_.headers) {
    // Another line would be a header of the sender's choosing.
    if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n')) {
      throw TransportError(QNetworkReply::ProtocolInvalidOperationError, kUnsafeHeader);
    }
    hasContentType = hasContentType || name.compare(kContentTypeHeader, Qt::CaseInsensitive) == 0;
    headers_ = curl_slist_append(headers_, (name + ": " + value).constData());
  }
  headers_ = curl_slist_append(headers_, kNoExpect);
  headers_ = curl_slist_append(headers_, kNoAccept);
  if (!hasContentType) headers_ = curl_slist_append(headers_, kNoContentType);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
}

size_t Transfer::onHead(char* bytes, size_t, size_t size, void* self) {
  return static_cast<Transfer*>(self)->takeHeadLine(QByteArray(bytes, static_cast<qsizetype>(size))) ? size : 0;
}

size_t Transfer::onBody(char* bytes, size_t, size_t size, void* self) {
  return static_cast<Transfer*>(self)->takeBody(bytes, size) ? size : 0;
}

// The request's body going out is progress too.
int Transfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(self);
  if (sent > transfer->sent_) transfer->idle_.start();
  transfer->sent_ = sent;
  return 0;
}

// Each line of each head: a proxy's answer to a CONNECT, an interim 1xx
// answer, the answer itself. Only the last head's headers are the response's.
bool Transfer::takeHeadLine(const QByteArray& line) {
  idle_.start();
  headSize_ += line.size();
  if (headSize_ > kLargestHead) {
    headTooLarge_ = true;
    proxysHeadTooLarge_ = isTunnelled() && !tunnelIsOpen_;
    return false;
  }
  const QByteArray trimmed = line.trimmed();
  if (line.startsWith(kStatusLinePrefix)) {
    headStatus_ = statusOfLine(line);
    response_.headers.clear();
  } else if (trimmed.isEmpty()) {
    if (isTunnelled() && !tunnelIsOpen_) tunnelIsOpen_ = headStatus_ && isSuccess(*headStatus_);
  } else if (const qsizetype colon = trimmed.indexOf(':'); colon > 0) {
    response_.headers.emplaceBack(trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed());
  }
  return true;
}

bool Transfer::takeBody(const char* bytes, size_t size) {
  idle_.start();
  const auto length = static_cast<qint64>(size);
  if (request_.bodyLimit && bodySize_ + length > *request_.bodyLimit) {
    response_.bodyTooLarge = true;
    return false;
  }
  if (bodySize_ == 0 && request_.keepsBody && !request_.bodySink) {
    curl_off_t announced = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) response_.body.reserve(static_cast<qsizetype>(announced));
  }
  bodySize_ += length;
  if (request_.bodySink) {
    sinkRefused_ = !request_.bodySink(QByteArrayView(bytes, length));
    return !sinkRefused_;
  }
  if (request_.keepsBody) response_.body.append(bytes, static_cast<qsizetype>(size));
  return true;
}

long Transfer::info(CURLINFO what) const {
  long value = 0;
  curl_easy_getinfo(easy_, what, &value);
  return value;
}

HttpResponse Transfer::outcome(CURLcode result) {
  if (sinkRefused_) throw TransportError(QNetworkReply::OperationCanceledError, kSinkRefused);
  // curl's own bound on a head's line ends it the same way as ours.
  if (headTooLarge_ || result == CURLE_OUT_OF_MEMORY) {
    if (proxysHeadTooLarge_ || (isTunnelled() && !tunnelIsOpen_))
      throw ProxyError(QNetworkReply::UnknownProxyError, proxy_);
    // No status: an answer the client does not take.
    return HttpResponse();
  }
  if (result == CURLE_FILESIZE_EXCEEDED) response_.bodyTooLarge = true;
  if (response_.bodyTooLarge) {
    // A body past the limit was left unread, its connection closed.
    response_.status = static_cast<int>(info(CURLINFO_RESPONSE_CODE));
    response_.body.clear();
    return std::move(response_);
  }
  if (const long status = info(CURLINFO_RESPONSE_CODE); status != 0) response_.status = static_cast<int>(status);
  // A proxy that refuses a request it forwards may close the connection
  // before the request's body is out: its answer counts all the same.
  if (isProxied() && !isTunnelled() && isProxysRefusal(response_)) {
    throw ProxyError(QNetworkReply::ProxyAuthenticationRequiredError, proxy_);
  }
  if (result != CURLE_OK) fail(result);
  return std::move(response_);
}

void Transfer::fail(CURLcode result) const {
  const std::string description = curl_easy_strerror(result);
  // What the proxy answered a CONNECT with, when it answered: never the service's.
  const long connectStatus = info(CURLINFO_HTTP_CONNECTCODE);
  if (isTunnelled() && connectStatus != 0 && !isSuccess(connectStatus)) {
    const bool refusesCredentials = connectStatus == kProxyAuthenticationRequired || connectStatus == kUnauthorized;
    throw ProxyError(
        refusesCredentials ? QNetworkReply::ProxyAuthenticationRequiredError : QNetworkReply::UnknownProxyError,
        proxy_);
  }
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      throw TransportError(QNetworkReply::TimeoutError, kTimedOut);
    case CURLE_COULDNT_CONNECT:
      // Through a proxy, the proxy is all the agent connects to.
      if (isProxied()) throw ProxyError(QNetworkReply::ProxyConnectionRefusedError, proxy_);
      throw TransportError(QNetworkReply::ConnectionRefusedError, description);
    case CURLE_COULDNT_RESOLVE_PROXY:
      throw ProxyError(QNetworkReply::ProxyNotFoundError, proxy_);
    case CURLE_COULDNT_RESOLVE_HOST:
      throw TransportError(QNetworkReply::HostNotFoundError, description);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      throw CertificateError(request_.url);
    case CURLE_SSL_CONNECT_ERROR:
      throw TransportError(QNetworkReply::SslHandshakeFailedError, description);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      // Before its tunnel opened, the connection was the proxy's.
      if (isTunnelled() && !tunnelIsOpen_) throw ProxyError(QNetworkReply::UnknownProxyError, proxy_);
      if (isProxied() && result == CURLE_GOT_NOTHING) {
        throw ProxyError(QNetworkReply::ProxyConnectionClosedError, proxy_);
      }
      throw TransportError(QNetworkReply::RemoteHostClosedError, description);
    default:
      throw TransportError(QNetworkReply::UnknownNetworkError, description);
  }
}

// Takes the transfer out of curl on every way out: a stop, a failure, the end.
struct Removal {
  CurlMulti& multi;
  CURL* easy;
  ~Removal() { multi.remove(easy); }
};

}  // namespace

NetworkSession::NetworkSession(NetworkSessionSettings settings) : settings_(std::move(settings)) {}

NetworkSession::~NetworkSession() = default;

QCoro::Task<HttpResponse> NetworkSession::perform(HttpRequest request, std::stop_token token) {
  if (!multi_) multi_ = std::make_shared<CurlMulti>();
  const std::shared_ptr<CurlMulti> multi = multi_;
  QNetworkProxy proxy = settings_.proxies.proxyFor(request.url);
  const Completion<CURLcode> finished;
  Transfer transfer(std::move(request), settings_, std::move(proxy), multi->share(), finished);
  multi->add(transfer.easy(), [finished](CURLcode result) { finished.succeed(result); });
  const Removal removal{*multi, transfer.easy()};
  const CURLcode result = co_await finished.wait(token);
  co_return transfer.outcome(result);
}

}  // namespace sendora
