#include "client/DeviceClient.h"

#include <utility>

namespace sendora {

DeviceClient::DeviceClient(AgentClient client, QString deviceToken)
    : client_(std::move(client)), deviceToken_(std::move(deviceToken)) {}

QCoro::Task<void> DeviceClient::uploadPrinters(QList<LocalPrinter> printers, std::stop_token stop) const {
  // The list is moved, but the token is copied, since later calls need it.
  return client_.uploadPrinters(std::move(printers), deviceToken_, stop);
}

QCoro::Task<void> DeviceClient::heartbeat(std::stop_token stop) const { return client_.heartbeat(deviceToken_, stop); }

QCoro::Task<std::optional<PrintJob>> DeviceClient::nextJob(std::stop_token stop) const {
  return client_.nextJob(deviceToken_, stop);
}

QCoro::Task<void> DeviceClient::document(PrintJob job, QFile& into, std::stop_token stop) const {
  return client_.document(std::move(job), deviceToken_, into, stop);
}

QCoro::Task<void> DeviceClient::status(qint64 jobId, JobState state, std::optional<QString> message,
                                       std::stop_token stop) const {
  return client_.status(jobId, state, std::move(message), deviceToken_, stop);
}

}  // namespace sendora
