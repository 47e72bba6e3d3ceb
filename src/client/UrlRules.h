#pragma once

#include <QUrl>

// The rules for URLs that the service's origin and the service's answers
// must meet before the agent sends anything to them or offers them to the user.
namespace sendora::urlrules {

// The host as the URL's authority spells it: an IPv6 literal comes back in
// its brackets ("[::1]"), every other host as the parser normalised it.
QString hostText(const QUrl& url);

// True when the URL carries user information, even an empty one ("http://@host").
bool hasUserInfo(const QUrl& url);

// A non-empty host, no user information, and the scheme "https", or "http"
// on this computer only.
bool isSafe(const QUrl& url);

// The explicit port, else 443 for "https", else 80 (also without a scheme).
int effectivePort(const QUrl& url);

}  // namespace sendora::urlrules
