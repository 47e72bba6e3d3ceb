#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryFile>
#include <memory>

#include "Await.h"
#include "client/AgentClient.h"
#include "client/AgentError.h"
#include "client/DeviceClient.h"
#include "client/NetworkSession.h"
#include "client/ProxyRules.h"
#include "client/TransportError.h"
#include "client/WireMessages.h"
#include "harness/TestServer.h"

namespace sendora::testing {

inline constexpr auto kTestAppVersion = "1.4.0";
inline constexpr auto kTestToken = "device-token-7f3a";

inline AgentClient clientFor(const TestServer& server, NetworkSessionSettings settings = NetworkSessionSettings()) {
  return AgentClient(AgentClient::serverURL(server.origin()), std::make_shared<NetworkSession>(std::move(settings)),
                     kTestAppVersion);
}

// The proxy rules of an environment that holds just `variables`.
inline ProxyRules proxiesOf(const QMap<QByteArray, QByteArray>& variables) {
  return ProxyRules::read([&variables](const char* name) -> std::optional<QByteArray> {
    if (!variables.contains(name)) return std::nullopt;
    return variables.value(name);
  });
}

// The job's document as the client wrote it to a file of the test's own,
// over what an earlier try left there.
inline QCoro::Task<QByteArray> documentOf(const AgentClient& client, PrintJob job) {
  QTemporaryFile file;
  if (!file.open() || file.write(QByteArray(64 * 1024, '?')) < 0) co_return QByteArray();
  co_await client.forDevice(kTestToken).document(std::move(job), file, {});
  file.seek(0);
  co_return file.readAll();
}

// The AgentError the work fails with; fails the test when it fails otherwise.
template <typename Work>
std::optional<AgentError> agentErrorOf(Work work) {
  try {
    work();
  } catch (const AgentError& error) {
    return error;
  }
  return std::nullopt;
}

// The code of the TransportError the work fails with.
template <typename Work>
std::optional<QNetworkReply::NetworkError> transportErrorOf(Work work) {
  try {
    work();
  } catch (const TransportError& error) {
    return error.code();
  }
  return std::nullopt;
}

}  // namespace sendora::testing
