#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>

namespace sendora {

// Which proxy each request of the agent goes through, read from the
// environment the way curl reads it, so that a computer set up for curl is
// set up for the agent: https_proxy for https, http_proxy for http, else
// all_proxy; each in lower or upper case, the lower case first; no_proxy
// lists the hosts that are reached directly. Nothing of the desktop's proxy
// settings is guessed at: what the variables say is what happens.
class ProxyRules {
 public:
  // The value of the named variable; none when it is not set.
  using Variables = std::function<std::optional<QByteArray>(const char* name)>;

  // Going direct everywhere.
  ProxyRules() = default;
  static ProxyRules read(const Variables& variables);

  // The proxy for a request to `url`; QNetworkProxy::NoProxy to go direct.
  // An https request only ever goes through a proxy as a tunnel (CONNECT), so
  // the proxy sees the host and port and nothing of the request.
  QNetworkProxy proxyFor(const QUrl& url) const;
  // What makes the setting for `url` unusable, naming the variable (never
  // its value, which may hold a password); none when it can be used.
  std::optional<QString> problemFor(const QUrl& url) const;
  // The proxy for `url` as "http://host:port", without user or password;
  // "none" when `url` is reached directly.
  QString describe(const QUrl& url) const;

 private:
  // One proxy URL as given.
  struct Proxy {
    QString host;
    int port = 0;
    QString user;
    QString password;
  };
  // A variable's proxy, or why it cannot be used.
  using Setting = std::variant<Proxy, QString>;
  // One entry of no_proxy.
  struct Exception {
    // A host name or domain in lower case, or an address's text.
    QString host;
    // Set for an address range ("10.0.0.0/8").
    std::optional<QPair<QHostAddress, int>> subnet;
    // Set when only this port is reached directly.
    std::optional<int> port;
  };

  static std::optional<Setting> setting(const Variables& variables, const char* lower, const char* upper);
  static Setting parseProxy(const QByteArray& value, const char* variable);
  static std::optional<Exception> parseException(QString entry);
  static bool matches(const Exception& exception, const QUrl& url);

  // The setting that applies to `url`; null when it goes direct.
  const Setting* settingFor(const QUrl& url) const;
  bool bypasses(const QUrl& url) const;

  std::optional<Setting> https_;
  std::optional<Setting> http_;
  std::optional<Setting> all_;
  bool bypassesAll_ = false;
  QList<Exception> exceptions_;
};

}  // namespace sendora
