#pragma once

#include <chrono>
#include <memory>

#include "client/HttpSession.h"
#include "client/ProxyRules.h"
#include "client/TrustedAuthorities.h"

namespace sendora {

class CurlMulti;

struct NetworkSessionSettings {
  // Longest wait for further data on one transfer, and for a connection to be
  // set up (the proxy's tunnel and the TLS handshake included).
  std::chrono::milliseconds idleTimeout{40'000};
  // Longest time for one whole transfer.
  std::chrono::milliseconds transferLimit{60'000};
  // The certificate authorities an https origin's certificate must verify
  // against; the system's unless the environment names others.
  TrustedAuthorities authorities;
  // The proxy of each request; direct unless the environment asks otherwise.
  ProxyRules proxies;
};

// The production transport: libcurl on the event loop, HTTP/1.1 only,
// redirects never followed (a 3xx is the answer), no cookies, no cache, the
// head and body of an answer bounded, TLS verified against the settings'
// certificate authorities, and the proxies the settings' rules choose (never
// a guess of curl's own). A certificate that does not verify is a
// CertificateError, a proxy's failure a ProxyError. Connections and TLS
// sessions are reused across the session's transfers. Lives on the main
// thread.
class NetworkSession : public HttpSession {
 public:
  explicit NetworkSession(NetworkSessionSettings settings = NetworkSessionSettings());
  ~NetworkSession() override;

  QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) override;
  QString proxyFor(const QUrl& url) const override { return settings_.proxies.describe(url); }

 private:
  NetworkSessionSettings settings_;
  // Made at the first request, so that starting the agent does not wait for
  // curl's setup of OpenSSL; each transfer holds it until curl has let go
  // of the transfer.
  std::shared_ptr<CurlMulti> multi_;
};

}  // namespace sendora
