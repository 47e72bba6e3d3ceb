#pragma once

#include <QNetworkProxy>
#include <QNetworkReply>
#include <optional>

#include "client/TransportError.h"

namespace sendora {

// A request the proxy in front of the service did not carry: it could not be
// reached, or it refused. A transport failure like any other, so it is
// retried as one; what() is the notice for the user, which names the proxy by
// host and port (never its user or password) and says what it answered.
class ProxyError : public TransportError {
 public:
  ProxyError(QNetworkReply::NetworkError code, const QNetworkProxy& proxy);

  // The failure as the proxy's, when `code` is one for a request through
  // `proxy`; none when the request went direct or the failure is the
  // service's own (its certificate, a timeout of ours).
  static std::optional<ProxyError> of(QNetworkReply::NetworkError code, const QNetworkProxy& proxy);
};

}  // namespace sendora
