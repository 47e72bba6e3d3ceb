#pragma once

#include <QNetworkProxy>
#include <QNetworkReply>

#include "client/TransportError.h"

namespace sendora {

// A request the proxy in front of the service did not carry: it could not be
// reached, or it refused. A transport failure like any other, so it is
// retried as one; what() is the notice for the user, which names the proxy by
// host and port (never its user or password) and says what it answered.
class ProxyError : public TransportError {
 public:
  // `code`: one of the proxy's (Qt's codes for proxies; UnknownProxyError
  // for a tunnel it did not open).
  ProxyError(QNetworkReply::NetworkError code, const QNetworkProxy& proxy);
};

}  // namespace sendora
