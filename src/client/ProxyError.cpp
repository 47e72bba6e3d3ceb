#include "client/ProxyError.h"

#include <QUrl>

namespace sendora {
namespace {

constexpr auto kProxyFailed = "Proxy %1 %2 — retrying";
constexpr auto kRefusedConnection = "refused the connection";
constexpr auto kClosedConnection = "closed the connection";
constexpr auto kNotFound = "could not be found";
constexpr auto kTimedOut = "did not answer in time";
constexpr auto kAsksForCredentials = "asks for a user name and password";
constexpr auto kRefusedCredentials = "refused its user name and password";
constexpr auto kNoConnection = "did not open a connection to the service";

// What the proxy answered, in the user's words; none for a failure that is
// not the proxy's. The agent talks to nothing but the proxy, so a refused
// connection or a host not found is the proxy's.
const char* answerOf(QNetworkReply::NetworkError code, const QNetworkProxy& proxy) {
  switch (code) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ConnectionRefusedError:
      return kRefusedConnection;
    case QNetworkReply::ProxyConnectionClosedError:
      return kClosedConnection;
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::HostNotFoundError:
      return kNotFound;
    case QNetworkReply::ProxyTimeoutError:
      return kTimedOut;
    case QNetworkReply::ProxyAuthenticationRequiredError:
      return proxy.user().isEmpty() ? kAsksForCredentials : kRefusedCredentials;
    // Qt 6.4 reports a tunnel that was not opened this way, whether the proxy
    // could not be reached or refused the CONNECT; its code tells no more.
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::UnknownNetworkError:
      return kNoConnection;
    default:
      return nullptr;
  }
}

// "host:port", an IPv6 address in brackets.
QString hostAndPort(const QNetworkProxy& proxy) {
  QUrl url;
  url.setHost(proxy.hostName());
  url.setPort(proxy.port());
  return url.authority();
}

}  // namespace

ProxyError::ProxyError(QNetworkReply::NetworkError code, const QNetworkProxy& proxy)
    : TransportError(
          code, QString(kProxyFailed).arg(hostAndPort(proxy), QString::fromUtf8(answerOf(code, proxy))).toStdString()) {
}

std::optional<ProxyError> ProxyError::of(QNetworkReply::NetworkError code, const QNetworkProxy& proxy) {
  if (proxy.type() == QNetworkProxy::NoProxy || !answerOf(code, proxy)) return std::nullopt;
  return ProxyError(code, proxy);
}

}  // namespace sendora
