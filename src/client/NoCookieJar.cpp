/*
 * Answers each cookie lookup with an empty list and refuses each store.
 */
#include "client/NoCookieJar.h"

namespace sendora {

QList<QNetworkCookie> NoCookieJar::cookiesForUrl(const QUrl&) const { return {}; }

bool NoCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) { return false; }

}  // namespace sendora
