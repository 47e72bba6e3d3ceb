#include "client/UrlRules.h"

#include <QStringList>

namespace sendora::urlrules {
namespace {

constexpr auto kHttps = "https";
constexpr auto kHttp = "http";
constexpr int kHttpsPort = 443;
constexpr int kHttpPort = 80;

// Plain HTTP is only acceptable when it never leaves this computer.
const QStringList& localHosts() {
  static const QStringList hosts{"localhost", "127.0.0.1", "[::1]"};
  return hosts;
}

}  // namespace

QString hostText(const QUrl& url) {
  const QString host = url.host();
  // QUrl hands out an IPv6 literal without the brackets the authority needs.
  return host.contains(':') ? '[' + host + ']' : host;
}

bool hasUserInfo(const QUrl& url) { return url.authority(QUrl::FullyEncoded).contains('@'); }

bool isSafe(const QUrl& url) {
  if (url.host().isEmpty() || hasUserInfo(url)) return false;
  const QString scheme = url.scheme();
  return scheme == kHttps || (scheme == kHttp && localHosts().contains(hostText(url)));
}

int effectivePort(const QUrl& url) {
  if (url.port() != -1) return url.port();
  return url.scheme() == kHttps ? kHttpsPort : kHttpPort;
}

}  // namespace sendora::urlrules
