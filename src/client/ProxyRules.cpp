#include "client/ProxyRules.h"

#include "client/UrlRules.h"

namespace sendora {
namespace {

constexpr auto kInvalid = "Invalid %1: use a proxy URL of the form http://[user:password@]host[:port]";
constexpr auto kNone = "none";
constexpr auto kInvalidDescription = "invalid";

constexpr auto kHttpsScheme = "https";
constexpr auto kHttpScheme = "http";
constexpr auto kSchemeSeparator = "://";
constexpr auto kEverything = "*";
// curl's port for a proxy URL that names none.
constexpr int kDefaultPort = 1080;
constexpr int kLargestPort = 65535;

// A value that is set but empty counts as not set, as it does for curl.
std::optional<QByteArray> valueOf(const ProxyRules::Variables& variables, const char* name) {
  std::optional<QByteArray> value = variables(name);
  if (value && value->trimmed().isEmpty()) return std::nullopt;
  return value;
}

std::optional<int> portOf(const QString& text) {
  bool isNumber = false;
  const int port = text.toInt(&isNumber);
  if (!isNumber || port < 1 || port > kLargestPort) return std::nullopt;
  return port;
}

}  // namespace

ProxyRules ProxyRules::read(const Variables& variables) {
  ProxyRules rules;
  rules.https_ = setting(variables, "https_proxy", "HTTPS_PROXY");
  rules.http_ = setting(variables, "http_proxy", "HTTP_PROXY");
  rules.all_ = setting(variables, "all_proxy", "ALL_PROXY");
  std::optional<QByteArray> noProxy = valueOf(variables, "no_proxy");
  if (!noProxy) noProxy = valueOf(variables, "NO_PROXY");
  for (const QString& entry : QString::fromUtf8(noProxy.value_or(QByteArray())).split(',')) {
    if (entry.trimmed() == kEverything) rules.bypassesAll_ = true;
    if (const std::optional<Exception> exception = parseException(entry)) rules.exceptions_.append(*exception);
  }
  return rules;
}

std::optional<ProxyRules::Setting> ProxyRules::setting(const Variables& variables, const char* lower,
                                                       const char* upper) {
  if (const std::optional<QByteArray> value = valueOf(variables, lower)) return parseProxy(*value, lower);
  if (const std::optional<QByteArray> value = valueOf(variables, upper)) return parseProxy(*value, upper);
  return std::nullopt;
}

ProxyRules::Setting ProxyRules::parseProxy(const QByteArray& value, const char* variable) {
  QString text = QString::fromUtf8(value).trimmed();
  if (!text.contains(kSchemeSeparator)) text.prepend(QString(kHttpScheme) + kSchemeSeparator);
  const QUrl url(text, QUrl::StrictMode);
  // Qt cannot speak TLS or SOCKS to the proxy here as curl can; such a proxy
  // is refused rather than bypassed.
  if (!url.isValid() || url.scheme().compare(kHttpScheme, Qt::CaseInsensitive) != 0 || url.host().isEmpty() ||
      url.port(kDefaultPort) < 1) {
    return QString(kInvalid).arg(QLatin1String(variable));
  }
  return Proxy{url.host(), url.port(kDefaultPort), url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)};
}

std::optional<ProxyRules::Exception> ProxyRules::parseException(QString entry) {
  entry = entry.trimmed().toLower();
  if (entry.isEmpty() || entry == kEverything) return std::nullopt;
  if (entry.contains('/')) {
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
    if (subnet.first.isNull()) return std::nullopt;
    return Exception{entry, subnet, std::nullopt};
  }
  QString host = entry;
  QString port;
  if (entry.startsWith('[')) {
    // "[::1]" or "[::1]:8080": the brackets keep the address's colons apart from the port's.
    const qsizetype close = entry.indexOf(']');
    if (close < 0) return std::nullopt;
    host = entry.mid(1, close - 1);
    port = entry.mid(close + 1);
    if (!port.isEmpty() && !port.startsWith(':')) return std::nullopt;
    port = port.mid(1);
  } else if (entry.count(':') == 1) {
    host = entry.section(':', 0, 0);
    port = entry.section(':', 1);
  }
  // ".example.com" and "example.com" both mean the domain and everything in it.
  if (host.startsWith('.')) host.remove(0, 1);
  if (host.isEmpty()) return std::nullopt;
  if (port.isEmpty()) return Exception{host, std::nullopt, std::nullopt};
  const std::optional<int> number = portOf(port);
  if (!number) return std::nullopt;
  return Exception{host, std::nullopt, number};
}

bool ProxyRules::matches(const Exception& exception, const QUrl& url) {
  if (exception.port && *exception.port != urlrules::effectivePort(url)) return false;
  const QString host = url.host().toLower();
  const QHostAddress address(host);
  if (exception.subnet) return !address.isNull() && address.isInSubnet(*exception.subnet);
  // An address matches only itself, however it is spelled; never as a suffix.
  const QHostAddress listed(exception.host);
  if (!listed.isNull()) return !address.isNull() && address.isEqual(listed);
  return host == exception.host || host.endsWith('.' + exception.host);
}

bool ProxyRules::bypasses(const QUrl& url) const {
  if (bypassesAll_) return true;
  for (const Exception& exception : exceptions_) {
    if (matches(exception, url)) return true;
  }
  return false;
}

const ProxyRules::Setting* ProxyRules::settingFor(const QUrl& url) const {
  if (bypasses(url)) return nullptr;
  // http_proxy never carries an https request: that would hand the proxy
  // the request itself instead of a tunnel.
  const std::optional<Setting>* chosen = &all_;
  if (url.scheme() == kHttpsScheme && https_) chosen = &https_;
  if (url.scheme() == kHttpScheme && http_) chosen = &http_;
  return *chosen ? &**chosen : nullptr;
}

QNetworkProxy ProxyRules::proxyFor(const QUrl& url) const {
  const Setting* setting = settingFor(url);
  if (!setting) return QNetworkProxy(QNetworkProxy::NoProxy);
  const Proxy* proxy = std::get_if<Proxy>(setting);
  // An unusable setting never turns into a direct connection: the agent does
  // not start with one (problemFor), and whatever asks anyway gets a proxy
  // that cannot be reached.
  if (!proxy) return QNetworkProxy(QNetworkProxy::HttpProxy);
  return QNetworkProxy(QNetworkProxy::HttpProxy, proxy->host, static_cast<quint16>(proxy->port), proxy->user,
                       proxy->password);
}

std::optional<QString> ProxyRules::problemFor(const QUrl& url) const {
  const Setting* setting = settingFor(url);
  if (!setting) return std::nullopt;
  if (const QString* problem = std::get_if<QString>(setting)) return *problem;
  return std::nullopt;
}

QString ProxyRules::describe(const QUrl& url) const {
  const Setting* setting = settingFor(url);
  if (!setting) return kNone;
  const Proxy* proxy = std::get_if<Proxy>(setting);
  if (!proxy) return kInvalidDescription;
  QUrl described;
  described.setScheme(kHttpScheme);
  described.setHost(proxy->host);
  described.setPort(proxy->port);
  return described.toString();
}

}  // namespace sendora
