/*
 * Builds requests for one service origin and turns each answer into a response or a typed failure.
 * serverURL() checks and normalises the origin beforehand, and the other methods rely on that when
 * they resolve paths against it or compare with it. request() only puts address, headers and body
 * together; send() hands the result to the shared session and judges the status that comes back.
 */
#include "client/AgentClient.h"

#include <ctype.h>
#include <locale.h>
#include <stdlib.h>

#include "client/AgentError.h"
#include "client/NetworkSession.h"
#include "client/UrlRules.h"
#include "support/Cancelled.h"

namespace sendora {
namespace {

constexpr auto kAppVersionHeader = "X-Sendora-App-Version";
constexpr auto kJsonMediaType = "application/json";
constexpr auto kAuthorizationHeader = "Authorization";
constexpr auto kBearerPrefix = "Bearer ";
constexpr auto kRetryAfterHeader = "Retry-After";
constexpr auto kRootPath = "/";
constexpr int kUnauthorizedStatus = 401;
// Every JSON answer of the service is a few hundred bytes; past this one is refused.
constexpr qint64 kLargestAnswer = 1'048'576;

// Service numbers are written the C way whatever the user's locale says.
locale_t cLocale() {
  // Made on first use and kept for the life of the process; initialising a local static is
  // thread-safe.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

bool isAcceptableOrigin(const QUrl& url) {
  return url.isValid() && urlrules::isSafe(url) && !url.hasQuery() && !url.hasFragment() &&
         (url.path().isEmpty() || url.path() == kRootPath);
}

}  // namespace

// A null session is replaced at once, which lets send() use `session_` without a check.
AgentClient::AgentClient(QUrl baseURL, std::shared_ptr<HttpSession> session, QString appVersion)
    : baseURL_(std::move(baseURL)),
      session_(session ? std::move(session) : std::make_shared<NetworkSession>()),
      appVersion_(std::move(appVersion)) {}

QUrl AgentClient::serverURL(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (!isAcceptableOrigin(url)) throw AgentError::unsafeURL();
  // Only an empty path or a single slash gets this far, so clearing it loses nothing and both
  // spellings give the same origin.
  url.setPath(QString());
  url.setHost(url.host().toLower());
  return url;
}

std::optional<double> AgentClient::retryAfterSeconds(const QByteArray& value) {
  // strtod skips leading space by itself, so that has to be refused first. The cast matters
  // because a negative char is not a valid argument for isspace.
  if (value.isEmpty() || isspace_l(static_cast<unsigned char>(value.front()), cLocale())) return std::nullopt;
  const std::string text = value.toStdString();
  char* end = nullptr;
  const double seconds = strtod_l(text.c_str(), &end, cLocale());
  // The number must reach the last byte: "120" gives 120, while "120s" or an HTTP date stops early
  // and gives none. strtod also reads signs, exponents and "inf", so the result may be negative or
  // infinite.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return seconds;
}

bool AgentClient::isSameOrigin(const QUrl& url) const {
  return url.scheme() == baseURL_.scheme() && url.host().toLower() == baseURL_.host().toLower() &&
         urlrules::effectivePort(url) == urlrules::effectivePort(baseURL_) && !urlrules::hasUserInfo(url);
}

HttpRequest AgentClient::request(const QString& path, const QByteArray& method, const std::optional<QString>& token,
                                 const std::optional<QByteArray>& body) const {
  // resolved() takes an absolute URL as it is, and the token is attached whatever the host, so the
  // origin of such a URL must be checked before this call.
  HttpRequest request{method, baseURL_.resolved(QUrl(path)), {}, body, kLargestAnswer};
  request.headers.emplaceBack(kAppVersionHeader, appVersion_.toUtf8());
  if (body) request.headers.emplaceBack(kContentTypeHeader, kJsonMediaType);
  if (token) request.headers.emplaceBack(kAuthorizationHeader, kBearerPrefix + token->toUtf8());
  return request;
}

QCoro::Task<HttpResponse> AgentClient::send(HttpRequest request, QSet<int> accepting, std::stop_token token) const {
  // The copy keeps the session alive while this is suspended. The client itself may be gone on
  // resumption, so no member may be used after the co_await.
  const std::shared_ptr<HttpSession> session = session_;
  HttpResponse response = co_await session->perform(std::move(request), token);
  // Comes before the status is judged: a stop requested during the exchange ends as Cancelled even
  // when a full answer arrived.
  if (token.stop_requested()) throw Cancelled();
  if (!response.status) throw AgentError::invalidResponse();
  const int status = *response.status;
  // Tested ahead of `accepting`, so listing 401 there has no effect.
  if (status == kUnauthorizedStatus) throw AgentError::unauthorized();
  if (accepting.contains(status)) co_return response;
  const std::optional<QByteArray> retryAfter = response.header(kRetryAfterHeader);
  // A missing Retry-After and one that is not a number look the same to the caller: no delay is
  // given.
  throw AgentError::http(status, retryAfter ? retryAfterSeconds(*retryAfter) : std::nullopt);
}

}  // namespace sendora
