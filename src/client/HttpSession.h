#pragma once

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>
#include <stop_token>

#include "client/HttpRequest.h"
#include "client/HttpResponse.h"

namespace sendora {

// The transport under the service client. Any number of transfers may run
// at once; the session must outlive them (the client holds it shared).
class HttpSession {
 public:
  virtual ~HttpSession() = default;

  // Sends `request` and receives the whole response. Transport failures are
  // TransportError; a stop request on `token` aborts the transfer and throws
  // Cancelled. Any HTTP status, 3xx included, is a response.
  virtual QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) = 0;
  // The proxy requests to `url` go through, as a person reads it and never
  // with its password; empty when the session does not say.
  virtual QString proxyFor(const QUrl& /*url*/) const { return {}; }
};

}  // namespace sendora
