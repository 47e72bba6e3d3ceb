#pragma once

#include <QUrl>

#include "client/TransportError.h"

namespace sendora {

// The service showed a certificate that does not verify against the
// authorities the agent trusts: nothing was sent over that connection. A
// transport failure like any other, so it is retried as one; what() is the
// notice for the user, which names the service's host and says how to trust
// an authority of the user's own.
class CertificateError : public TransportError {
 public:
  // `url`: the request's, whose host showed the certificate.
  explicit CertificateError(const QUrl& url);
};

}  // namespace sendora
