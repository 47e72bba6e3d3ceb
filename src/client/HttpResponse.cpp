/*
 * Looks up response headers by name; the first match wins.
 */
#include "client/HttpResponse.h"

namespace sendora {

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

QString HttpResponse::mediaType() const {
  const QByteArray contentType = header(kContentTypeHeader).value_or(QByteArray());
  // "Text/HTML; charset=utf-8" gives "text/html". Splitting an empty value still yields one item,
  // so constFirst() is valid.
  return QString::fromLatin1(contentType.split(';').constFirst()).trimmed().toLower();
}

}  // namespace sendora
