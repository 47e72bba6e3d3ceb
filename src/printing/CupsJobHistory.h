#pragma once

#include <cups/cups.h>

#include <QByteArray>
#include <chrono>

#include "printing/CupsConnection.h"
#include "printing/JobHistory.h"

namespace sendora {

// Asks the print system for the one job's state through libcups
// (Get-Job-Attributes), over a time-limited connection of its own to the
// server the command-line tools use. The blocking request runs on the
// BlockingPool.
class CupsJobHistory : public JobHistory {
 public:
  // `limit`: how long connecting and each wait for the server may take.
  explicit CupsJobHistory(std::chrono::milliseconds limit = CupsConnection::kTimeLimit) : limit_(limit) {}

  QCoro::Task<Stage> stage(QString id, QString queue, std::stop_token token) override;
  QCoro::Task<Record> record(QString id, QString queue, std::stop_token token) override;
  QCoro::Task<Listing> jobsOf(QString queue, std::stop_token token) override;
  // What `lp -i ID -t TITLE -H resume` asks, in one Set-Job-Attributes. A
  // title longer than CUPS takes there is cut after its last whole
  // character within 255 bytes.
  QCoro::Task<bool> release(QString id, QString title, std::stop_token token) override;

  // The record that a Get-Job-Attributes response tells; no response, or
  // one without a job-state, is the record of an unknown job.
  static Record recordOf(ipp_t* response);
  // The jobs of a Get-Jobs response on `queue`; none for no response.
  static Listing listingOf(ipp_t* response, const QString& queue);

 private:
  static Record query(const QByteArray& queue, int jobNumber, std::chrono::milliseconds limit);
  static Listing list(const QByteArray& queue, std::chrono::milliseconds limit);
  static bool retitle(int jobNumber, const QByteArray& title, std::chrono::milliseconds limit);

  std::chrono::milliseconds limit_;
};

}  // namespace sendora
