/*
 * Settles which certificate file and folders OpenSSL is given: read() keeps whatever the
 * environment sets, even an empty value, and file() and folders() fall back to the system's paths
 * for what it leaves unset.
 */
#include "client/TrustedAuthorities.h"

#include <QFile>
#include <QFileInfo>

namespace sendora {
namespace {

// OpenSSL's own defaults as Debian builds it (OPENSSLDIR /usr/lib/ssl): what
// each variable stands in for.
constexpr auto kSystemFile = "/usr/lib/ssl/cert.pem";
constexpr auto kSystemFolder = "/usr/lib/ssl/certs";

// Only for a value that is set: it is dereferenced unasked, so read() tests each one first.
QString decoded(const std::optional<QByteArray>& value) { return QFile::decodeName(*value); }

}  // namespace

TrustedAuthorities TrustedAuthorities::read(const Variables& variables) {
  const std::optional<QByteArray> file = variables(kFileVariable);
  const std::optional<QByteArray> folders = variables(kFolderVariable);
  return TrustedAuthorities(file ? std::optional(decoded(file)) : std::nullopt,
                            folders ? std::optional(decoded(folders)) : std::nullopt);
}

std::optional<QByteArray> TrustedAuthorities::file() const {
  const QString file = file_.value_or(kSystemFile);
  // Looked up afresh on each call, so a later call notices a file that has since become readable.
  if (!QFileInfo(file).isReadable()) return std::nullopt;
  return QFile::encodeName(file);
}

QByteArray TrustedAuthorities::folders() const { return QFile::encodeName(folders_.value_or(kSystemFolder)); }

}  // namespace sendora
