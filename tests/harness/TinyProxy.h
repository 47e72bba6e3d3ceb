#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace sendora::harness {

// A real HTTP proxy, Debian's tinyproxy, as a child of the test on a free
// port of 127.0.0.1, with its configuration and its log in a folder of its
// own; optionally it asks for Basic authentication. It is stopped and
// waited for, and its folder removed, when it goes.
class TinyProxy {
 public:
  struct Credentials {
    QString user;
    QString password;
  };

  explicit TinyProxy(std::optional<Credentials> required = std::nullopt);
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // Ends the proxy: from now on its port refuses connections, as a proxy
  // that has gone away does.
  void stop();
  // Starts the stopped proxy again on its port, as a proxy that comes back
  // does. False when it could not.
  bool resume();

  // Listening.
  bool isReady() const { return ready_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>", with "user:password@" (percent-encoded) when given.
  QString url(const std::optional<Credentials>& as = std::nullopt) const;
  // The request lines it received, in order: "CONNECT 127.0.0.1:443 HTTP/1.1"
  // for a tunnel, "GET http://127.0.0.1:3873/agent/heartbeat HTTP/1.1" for a
  // request it forwarded.
  QStringList requests() const;

 private:
  bool start(int port);
  QString logFile() const { return folder_.filePath("log"); }

  QTemporaryDir folder_;
  QProcess process_;
  std::optional<Credentials> required_;
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace sendora::harness
