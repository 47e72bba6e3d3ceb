// The service origin and the URLs the service hands out: the value of
// SENDORA_BASE_URL, a NUL, a URL, a NUL and a job id.
#include "FuzzInput.h"
#include "app/ServiceOrigin.h"
#include "client/AgentClient.h"
#include "client/UrlRules.h"

namespace {

using namespace sendora;
using fuzz::require;

// Never asked to transfer: only the client's URL rules are under test.
class NoTransfers : public HttpSession {
 public:
  QCoro::Task<HttpResponse> perform(HttpRequest, std::stop_token) override { co_return HttpResponse{}; }
};

void checkOrigin(const QUrl& url) {
  require(urlrules::isSafe(url) && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment(),
          "an origin is safe and bare");
  require(url.host() == url.host().toLower(), "an origin's host is lower case");
  require(origin::resolve(url.toEncoded()) == url, "an origin is its own origin");
}

// The token goes wherever a document URL that passed the check points.
void checkDocumentUrl(const AgentClient& client, const QUrl& url, qint64 jobId) {
  const PrintJob job{jobId, {}, {}, 1, url};
  if (!client.isDocumentURL(job)) return;
  require(client.isSameOrigin(url), "a document URL is of the origin");
  const HttpRequest request = client.request(url.toString(QUrl::FullyEncoded), "GET", QString(), std::nullopt);
  require(client.isSameOrigin(request.url), "a document request stays at the origin");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<QByteArray> parts = fuzz::pieces(fuzz::bytes(data, size), 3);
  const QUrl url(QString::fromUtf8(parts[1]), QUrl::StrictMode);
  const int port = urlrules::effectivePort(url);
  require(port >= 0 && port <= 65535, "a port is a port");
  require(!urlrules::isSafe(url) || !urlrules::hasUserInfo(url), "a safe URL has no user information");
  const std::optional<QUrl> base = origin::resolve(parts[0]);
  if (!base) return 0;
  checkOrigin(*base);
  const AgentClient client(*base, std::make_shared<NoTransfers>(), QString());
  require(client.isSameOrigin(*base), "an origin is the same origin as itself");
  checkDocumentUrl(client, url, parts[2].toLongLong());
  return 0;
}
