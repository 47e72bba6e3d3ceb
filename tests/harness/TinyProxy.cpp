/*
 * Writes a configuration for tinyproxy, runs it as a child process and learns from its log file
 * both when it listens and what it was asked. The constructor tries several free ports; stop() and
 * resume() later end and restart the child on the port that was kept. Each start begins with a new
 * log, so requests() covers the time since the latest start only.
 */
#include "harness/TinyProxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QUrl>

namespace sendora::harness {
namespace {

constexpr auto kProgram = "/usr/bin/tinyproxy";
constexpr auto kLoopback = "127.0.0.1";
// Another process may take the free port between the look and tinyproxy's bind.
constexpr int kAttempts = 5;
constexpr int kPatienceMs = 30'000;
constexpr int kPollMs = 20;
constexpr int kStopMs = 10'000;
constexpr auto kListening = "Starting main loop. Accepting connections.";
// A logged request: "...]: Request (file descriptor 5): GET http://... HTTP/1.1".
constexpr auto kRequestMark = "]: Request (file descriptor ";
constexpr auto kRequestStart = "): ";
constexpr auto kConfiguration =
    "Port %1\n"
    "Listen 127.0.0.1\n"
    "Timeout 30\n"
    "MaxClients 50\n"
    "Allow 127.0.0.1\n"
    "LogFile \"%2\"\n"
    "LogLevel Info\n"
    "PidFile \"%3\"\n";
constexpr auto kBasicAuth = "BasicAuth %1 %2\n";

// A port of 127.0.0.1 that nothing listens on just now.
int freePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, which lets the kernel choose a free one; getsockname() then tells which. The
  // result is 0 when either call fails.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(probe);
  return port;
}

QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TinyProxy::TinyProxy(std::optional<Credentials> required) : required_(std::move(required)) {
  // Each attempt asks for a new port, since the previous one may have been taken.
  for (int attempt = 0; attempt < kAttempts && !ready_ && folder_.isValid(); ++attempt) ready_ = start(freePort());
}

bool TinyProxy::resume() { return start(port_); }

// Runs before the members are destroyed, so the child ends while its folder still exists.
TinyProxy::~TinyProxy() { stop(); }

void TinyProxy::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  // Asks politely first; a child that is still there after ten seconds is killed.
  if (!process_.waitForFinished(kStopMs)) {
    process_.kill();
    process_.waitForFinished(kStopMs);
  }
}

bool TinyProxy::start(int port) {
  port_ = port;
  // An old log already holds the listening line and would end the wait below before the new child
  // listens.
  QFile::remove(logFile());
  QString configuration = QString(kConfiguration).arg(port_).arg(logFile(), folder_.filePath("pid"));
  // Both values go into one arg() call, so a "%2" inside the user name stays as it is.
  if (required_) configuration += QString(kBasicAuth).arg(required_->user, required_->password);
  QFile file(folder_.filePath("tinyproxy.conf"));
  if (!file.open(QIODevice::WriteOnly) || file.write(configuration.toUtf8()) < 0) return false;
  file.close();
  // In the foreground, so that it stays this process's child.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(kProgram, {"-d", "-c", file.fileName()});
  if (!process_.waitForStarted(kPatienceMs)) return false;
  const QDeadlineTimer deadline(kPatienceMs);
  while (!contentsOf(logFile()).contains(kListening)) {
    // The wait is also the pause between two looks at the log. It returns true when the child ends
    // early, for instance because its port was taken.
    if (deadline.hasExpired() || process_.waitForFinished(kPollMs)) {
      process_.kill();
      process_.waitForFinished(kStopMs);
      return false;
    }
  }
  return true;
}

QString TinyProxy::url(const std::optional<Credentials>& as) const {
  QUrl url;
  url.setScheme("http");
  url.setHost(kLoopback);
  url.setPort(port_);
  if (as) {
    url.setUserName(as->user);
    url.setPassword(as->password);
  }
  // Encoded, so that a "@" or ":" in the password cannot be read as the end of it or of the user
  // name.
  return url.toString(QUrl::FullyEncoded);
}

QStringList TinyProxy::requests() const {
  QStringList requests;
  for (const QByteArray& line : contentsOf(logFile()).split('\n')) {
    const qsizetype mark = line.indexOf(kRequestMark);
    if (mark < 0) continue;
    const qsizetype text = line.indexOf(kRequestStart, mark);
    if (text >= 0) requests.append(QString::fromUtf8(line.mid(text + qstrlen(kRequestStart))));
  }
  return requests;
}

}  // namespace sendora::harness
