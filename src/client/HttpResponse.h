#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "client/HttpRequest.h"

namespace sendora {

// A whole response as the session received it.
struct HttpResponse {
  // Absent when the answer was not an HTTP response, or its head was too
  // large to take (see NetworkSession).
  std::optional<int> status;
  HttpHeaders headers;
  QByteArray body;
  // The body passed the request's limit and was not read to its end; `body`
  // is then empty.
  bool bodyTooLarge = false;

  // The header's value; names are matched ignoring case, as HTTP requires.
  std::optional<QByteArray> header(const QByteArray& name) const;
  // The Content-Type without its parameters, in lower case; empty when there is none.
  QString mediaType() const;
};

}  // namespace sendora
