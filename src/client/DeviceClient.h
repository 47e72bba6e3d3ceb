#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>
#include <stop_token>

#include "client/AgentClient.h"
#include "client/WireMessages.h"
#include "support/JobState.h"
#include "support/LocalPrinter.h"

namespace sendora {

// The service's endpoints for one linked device, its token bound in once:
// what holds a DeviceClient can only speak as that device, and the token
// stays inside, never handed out again. Made by AgentClient::forDevice; a
// plain value like the client it wraps.
class DeviceClient {
 public:
  // Sends at most the first AgentClient::kMostPrintersUploaded printers, in their order.
  QCoro::Task<void> uploadPrinters(QList<LocalPrinter> printers, std::stop_token stop) const;
  // Only the status of the answer counts; nothing of its body is kept.
  QCoro::Task<void> heartbeat(std::stop_token stop) const;
  // Absent when the service has no job for this computer.
  QCoro::Task<std::optional<PrintJob>> nextJob(std::stop_token stop) const;
  // Writes the job's PDF into `into` as it arrives (see AgentClient::document).
  QCoro::Task<void> document(PrintJob job, QFile& into, std::stop_token stop) const;
  QCoro::Task<void> status(qint64 jobId, JobState state, std::optional<QString> message, std::stop_token stop) const;

 private:
  friend class AgentClient;

  DeviceClient(AgentClient client, QString deviceToken);

  AgentClient client_;
  QString deviceToken_;
};

}  // namespace sendora
