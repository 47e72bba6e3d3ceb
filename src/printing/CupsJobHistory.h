#pragma once

#include "printing/JobHistory.h"

namespace sendora {

// Asks the print system for the job's final state through libcups, over the
// same connection the command-line tools use (CUPS_SERVER or the local
// socket). The blocking call runs on a worker thread.
class CupsJobHistory : public JobHistory {
 public:
  QCoro::Task<Ending> ending(QString id, QString queue, std::stop_token token) override;

 private:
  static Ending query(const QByteArray& queue, int jobNumber);
};

}  // namespace sendora
