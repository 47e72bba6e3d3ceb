#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace sendora {

// A cookie jar that keeps nothing and offers nothing: the agent
// authenticates with its token only, so no cookie may travel.
class NoCookieJar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;

  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

}  // namespace sendora
