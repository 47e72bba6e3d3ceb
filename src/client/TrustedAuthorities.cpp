#include "client/TrustedAuthorities.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSslCertificate>

namespace sendora {
namespace {

// OpenSSL's own defaults as Debian builds it (OPENSSLDIR /usr/lib/ssl): what
// each variable stands in for.
constexpr auto kSystemFile = "/usr/lib/ssl/cert.pem";
constexpr auto kSystemFolder = "/usr/lib/ssl/certs";
constexpr QChar kFolderSeparator = u':';

QString decoded(const std::optional<QByteArray>& value) { return QFile::decodeName(*value); }

// Every certificate in `folder` under the names OpenSSL looks up there: the
// hash of the subject and a number (what `openssl rehash` makes). The
// system's folder also holds each authority under its own name and all of
// them in one bundle, which would be read three times over.
QList<QSslCertificate> certificatesIn(const QString& folder) {
  static const QRegularExpression hashedName(QStringLiteral("^[0-9a-f]{8}\\.[0-9]+$"));
  QList<QSslCertificate> certificates;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Readable)) {
    if (hashedName.match(name).hasMatch()) certificates += QSslCertificate::fromPath(dir.filePath(name), QSsl::Pem);
  }
  return certificates;
}

}  // namespace

TrustedAuthorities TrustedAuthorities::read(const Variables& variables) {
  const std::optional<QByteArray> file = variables(kFileVariable);
  const std::optional<QByteArray> folders = variables(kFolderVariable);
  return TrustedAuthorities(file ? std::optional(decoded(file)) : std::nullopt,
                            folders ? std::optional(decoded(folders)) : std::nullopt);
}

QSslConfiguration TrustedAuthorities::configuration() const {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Qt finds the system's authorities on its own, each when a certificate
  // names it; a list of our own stops that, so it holds both parts.
  if (!file_ && !folders_) return tls;
  QList<QSslCertificate> trusted = QSslCertificate::fromPath(file_.value_or(kSystemFile), QSsl::Pem);
  for (const QString& folder : folders_.value_or(kSystemFolder).split(kFolderSeparator, Qt::SkipEmptyParts)) {
    trusted += certificatesIn(folder);
  }
  // The system's folder holds each authority under several names.
  const QSet<QSslCertificate> distinct(trusted.cbegin(), trusted.cend());
  tls.setCaCertificates(QList<QSslCertificate>(distinct.cbegin(), distinct.cend()));
  return tls;
}

}  // namespace sendora
