#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QUrl>
#include <functional>
#include <optional>

namespace sendora {

// Header names that both the request side and the response side use.
inline constexpr auto kContentTypeHeader = "Content-Type";

// The methods the agent uses.
inline constexpr auto kGetMethod = "GET";
inline constexpr auto kPostMethod = "POST";
inline constexpr auto kPutMethod = "PUT";

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the client builds it, before any transport sees it. Its
// headers may hold the device token: never print a request.
struct HttpRequest {
  QByteArray method;
  QUrl url;
  HttpHeaders headers;
  std::optional<QByteArray> body;
  // When set, the session stops reading a response body as soon as it passes
  // this many bytes (see HttpResponse::bodyTooLarge): memory stays bounded
  // whatever the server sends.
  std::optional<qint64> bodyLimit = std::nullopt;
  // False when nobody reads the answer's body: the session keeps nothing of
  // it (the limit above still ends a long one, without failing the answer).
  bool keepsBody = true;
  // When set, the body goes here as it arrives instead of into the response,
  // so that memory never holds it whole (the limit above still holds). A
  // false return ends the transfer: the session throws TransportError, and
  // the sink knows why.
  std::function<bool(QByteArrayView)> bodySink = nullptr;
};

}  // namespace sendora
