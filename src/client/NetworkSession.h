#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <chrono>
#include <memory>

#include "client/HttpSession.h"
#include "client/ProxyRules.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace sendora {

struct NetworkSessionSettings {
  // Longest wait for further data on one transfer.
  std::chrono::milliseconds idleTimeout{40'000};
  // Longest time for one whole transfer.
  std::chrono::milliseconds transferLimit{60'000};
  // Trusted in addition to the system's certificate authorities.
  QList<QSslCertificate> extraCertificateAuthorities;
  // The proxy of each request; direct unless the environment asks otherwise.
  ProxyRules proxies;
};

// The production transport: Qt's network access with redirects never
// followed (a 3xx is the answer), no cookies, no cache, TLS verified against
// the system's certificate authorities, and the proxies the settings' rules
// choose (never Qt's own guess). Lives on the main thread.
class NetworkSession : public HttpSession {
 public:
  explicit NetworkSession(NetworkSessionSettings settings = NetworkSessionSettings());
  ~NetworkSession() override;

  QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) override;
  QString proxyFor(const QUrl& url) const override { return settings_.proxies.describe(url); }

 private:
  QNetworkRequest networkRequest(const HttpRequest& request) const;
  QNetworkReply* start(QNetworkAccessManager& manager, const HttpRequest& request);
  void retire(const std::shared_ptr<QNetworkAccessManager>& manager);

  NetworkSessionSettings settings_;
  QSslConfiguration tls_;
  // Each transfer holds the manager it started on.
  std::shared_ptr<QNetworkAccessManager> manager_;
  // Plain requests under way that a proxy forwards.
  int forwardedTransfers_ = 0;
};

}  // namespace sendora
