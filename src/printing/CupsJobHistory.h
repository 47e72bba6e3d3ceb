#pragma once

#include <QByteArray>

#include "printing/JobHistory.h"

namespace sendora {

// Asks the print system for the one job's state through libcups
// (Get-Job-Attributes), over the same connection the command-line tools use
// (CUPS_SERVER or the local socket). The blocking request runs on the
// BlockingPool.
class CupsJobHistory : public JobHistory {
 public:
  QCoro::Task<Stage> stage(QString id, QString queue, std::stop_token token) override;

 private:
  static Stage query(const QByteArray& queue, int jobNumber);
};

}  // namespace sendora
