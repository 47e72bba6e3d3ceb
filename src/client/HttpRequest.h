#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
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
};

}  // namespace sendora
