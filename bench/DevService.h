#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "client/AgentClient.h"
#include "harness/AgentWorld.h"

namespace sendora::bench {

// The development service as its own process on a free loopback port (in a
// world of the harness), so that its memory and CPU never count as the
// agent's. Stopped on destruction.
class DevService {
 public:
  struct Device {
    QString deviceId;
    QString deviceToken;  // a secret: kept in memory, never shown
  };

  using Transport = harness::AgentWorld::Transport;

  // Starts sendora-devserver (over HTTPS with a certificate of a throwaway
  // authority that clients here trust, or plain HTTP) and waits for its
  // origin; throws std::runtime_error when it does not come up.
  explicit DevService(Transport transport);
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  const QUrl& origin() const { return origin_; }
  // The authority the service's certificate chains to; empty over plain HTTP.
  QString authorityFile() const;
  // A client of this service over the production transport.
  AgentClient client() const;
  // A client of `origin` over the production transport, trusting the
  // authority of `authorityFile` when one is named.
  static AgentClient clientOf(const QUrl& origin, const QString& authorityFile);
  // Links one device the way the agent does, approving the link through the
  // service's admin client.
  Device link(const AgentClient& client) const;
  // Queues `document` as a job for `device` on the queue `printer`.
  void enqueue(const Device& device, const QString& printer, const QByteArray& document) const;

 private:
  harness::AgentWorld world_;
  QUrl origin_;
};

// A PDF of `size` bytes that passes the client's checks.
QByteArray pdfOfSize(qsizetype size);

}  // namespace sendora::bench
