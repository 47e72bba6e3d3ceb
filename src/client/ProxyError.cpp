#include "client/ProxyError.h"

#include <QUrl>

namespace sendora {
namespace {

constexpr auto kProxyFailed = "Proxy %1 %2 — retrying";
constexpr auto kNotRunning = "is not running";
constexpr auto kClosedConnection = "closed the connection";
constexpr auto kNotFound = "could not be found";
constexpr auto kAsksForCredentials = "asks for a user name and password";
constexpr auto kRefusedCredentials = "refused its user name and password";
constexpr auto kNoConnection = "did not open a connection to the service";

// What the proxy answered, in the user's words; none for a failure that is
// not the proxy's.
const char* answerOf(QNetworkReply::NetworkError code, const QNetworkProxy& proxy) {
  switch (code) {
    // Nothing listens on the proxy's own address.
    case QNetworkReply::ProxyConnectionRefusedError:
      return kNotRunning;
    case QNetworkReply::ProxyConnectionClosedError:
      return kClosedConnection;
    case QNetworkReply::ProxyNotFoundError:
      return kNotFound;
    case QNetworkReply::ProxyAuthenticationRequiredError:
      return proxy.user().isEmpty() ? kAsksForCredentials : kRefusedCredentials;
    // The proxy took the CONNECT and answered it with something other than
    // a tunnel, or with nothing.
    case QNetworkReply::UnknownProxyError:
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

}  // namespace sendora
