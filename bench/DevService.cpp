/*
 * Starts the service, then builds clients from the origin and authority file it reports, so the
 * constructor must succeed before anything else is used. Linking yields the id and token: the id
 * addresses queued jobs, the token lets the caller act as that device.
 */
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

}  // namespace

DevService::DevService(Transport transport) {
  if (!world_.isReady() || !world_.startService({}, transport)) throw std::runtime_error(kNotStarted);
  origin_ = QUrl(QString::fromStdString(world_.origin()));
}

QString DevService::authorityFile() const {
  // The empty string makes clientOf leave the session's default authorities in place.
  return world_.authority() != nullptr ? world_.authority()->authorityFile() : QString();
}

AgentClient DevService::client() const { return clientOf(origin_, authorityFile()); }

AgentClient DevService::clientOf(const QUrl& origin, const QString& authorityFile) {
  NetworkSessionSettings settings;
  if (!authorityFile.isEmpty()) settings.authorities = TrustedAuthorities(authorityFile, std::nullopt);
  return AgentClient(origin, std::make_shared<NetworkSession>(std::move(settings)), QString::fromLatin1(kAppVersion));
}

DevService::Device DevService::link(const AgentClient& client) const {
  const LinkStart start = testing::await(client.startLink(kDeviceName, {}));
  // Approval comes before the poll because there is only one poll: a reply lacking the id or the
  // token throws rather than being retried.
  world_.admin().decideLink(start.linkId.toStdString());
  const LinkPoll poll = testing::await(client.pollLink(start, {}));
  if (!poll.deviceId || !poll.deviceToken) throw std::runtime_error(kNotLinked);
  return Device{*poll.deviceId, *poll.deviceToken};
}

void DevService::enqueue(const Device& device, const QString& printer, const QByteArray& document) const {
  world_.admin().enqueue({printer.toStdString(), document, std::nullopt, std::nullopt, device.deviceId.toStdString()});
}

QByteArray pdfOfSize(qsizetype size) {
  QByteArray document(kPdfSignature);
  // The signature takes 9 bytes, so a size of 65536 adds 65527 percent signs; sizes below 9 cannot
  // be met.
  document.append(size - document.size(), '%');
  return document;
}

}  // namespace sendora::bench
