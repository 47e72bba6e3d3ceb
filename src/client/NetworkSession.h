#pragma once

#include <QSslConfiguration>
#include <chrono>
#include <memory>
#include <optional>

#include "client/HttpSession.h"
#include "client/ProxyRules.h"
#include "client/TrustedAuthorities.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace sendora {

struct NetworkSessionSettings {
  // Longest wait for further data on one transfer.
  std::chrono::milliseconds idleTimeout{40'000};
  // Longest time for one whole transfer.
  std::chrono::milliseconds transferLimit{60'000};
  // The certificate authorities an https origin's certificate must verify
  // against; the system's unless the environment names others.
  TrustedAuthorities authorities;
  // The proxy of each request; direct unless the environment asks otherwise.
  ProxyRules proxies;
};

// The production transport: Qt's network access with redirects never
// followed (a 3xx is the answer), no cookies, no cache, TLS verified against
// the settings' certificate authorities, and the proxies the settings' rules
// choose (never Qt's own guess). A certificate that does not verify is a
// CertificateError. Lives on the main thread.
class NetworkSession : public HttpSession {
 public:
  explicit NetworkSession(NetworkSessionSettings settings = NetworkSessionSettings());
  ~NetworkSession() override;

  QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) override;
  QString proxyFor(const QUrl& url) const override { return settings_.proxies.describe(url); }

 private:
  QNetworkRequest networkRequest(const HttpRequest& request);
  QNetworkReply* start(QNetworkAccessManager& manager, const HttpRequest& request);
  void retire(const std::shared_ptr<QNetworkAccessManager>& manager);
  const QSslConfiguration& tls();

  NetworkSessionSettings settings_;
  // Built on the first https request: an agent of a plain-HTTP origin never
  // loads the TLS library.
  std::optional<QSslConfiguration> tls_;
  // Each transfer holds the manager it started on.
  std::shared_ptr<QNetworkAccessManager> manager_;
  // Plain requests under way that a proxy forwards.
  int forwardedTransfers_ = 0;
};

}  // namespace sendora
