#include "client/CertificateError.h"

namespace sendora {
namespace {

constexpr auto kNotTrusted =
    "The certificate of %1 was not trusted — retrying. If your network inspects HTTPS, set SSL_CERT_FILE to the "
    "certificate authority it uses, then restart Sendora.";

// "host" or "host:port", an IPv6 address in brackets; never a user or password.
QString hostAndPort(const QUrl& url) {
  QUrl named;
  named.setHost(url.host());
  named.setPort(url.port());
  return named.authority();
}

}  // namespace

CertificateError::CertificateError(const QUrl& url)
    : TransportError(QNetworkReply::SslHandshakeFailedError, QString(kNotTrusted).arg(hostAndPort(url)).toStdString()) {
}

}  // namespace sendora
