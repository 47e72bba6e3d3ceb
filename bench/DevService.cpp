#include "DevService.h"

#include <stdexcept>

#include "Await.h"
#include "client/NetworkSession.h"

namespace sendora::bench {
namespace {

constexpr auto kAppVersion = "1.0.0";
constexpr auto kDeviceName = "Benchmark";
constexpr auto kPdfSignature = "%PDF-1.4\n";
constexpr auto kNotStarted = "the development service did not start";
constexpr auto kNotLinked = "the development service did not link the benchmark device";
constexpr int kStartMilliseconds = 10'000;
constexpr int kStopMilliseconds = 5'000;

}  // namespace

DevService::DevService() {
  process_.setProgram(QStringLiteral(SENDORA_DEVSERVER));
  process_.setArguments({"--port", "0", "--quiet"});
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start();
  while (!process_.canReadLine() && process_.waitForReadyRead(kStartMilliseconds)) {
  }
  if (!process_.canReadLine()) throw std::runtime_error(kNotStarted);
  origin_ = QUrl(QString::fromUtf8(process_.readLine().trimmed()));
}

DevService::~DevService() {
  process_.terminate();
  if (!process_.waitForFinished(kStopMilliseconds)) {
    process_.kill();
    process_.waitForFinished();
  }
}

AgentClient DevService::client() const {
  return AgentClient(origin_, std::make_shared<NetworkSession>(), QString::fromLatin1(kAppVersion));
}

DevService::Device DevService::link(const AgentClient& client) const {
  const LinkStart start = testing::await(client.startLink(kDeviceName, {}));
  const QSet<int> accepted{200};
  testing::await(
      client.send(client.request("/admin/links/" + start.linkId + "/approve", kPostMethod, std::nullopt, std::nullopt),
                  accepted, {}));
  const LinkPoll poll = testing::await(client.pollLink(start, {}));
  if (!poll.deviceId || !poll.deviceToken) throw std::runtime_error(kNotLinked);
  return Device{*poll.deviceId, *poll.deviceToken};
}

void DevService::enqueue(const AgentClient& client, const Device& device, const QString& printer,
                         const QByteArray& document) const {
  const QString path = "/admin/jobs?printer=" + QUrl::toPercentEncoding(printer) + "&device=" + device.deviceId;
  const QSet<int> accepted{200};
  testing::await(client.send(client.request(path, kPostMethod, std::nullopt, document), accepted, {}));
}

QByteArray pdfOfSize(qsizetype size) {
  QByteArray document(kPdfSignature);
  document.append(size - document.size(), '%');
  return document;
}

}  // namespace sendora::bench
