#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <stop_token>

namespace sendora {

// How a job that CUPS lists among its completed jobs actually ended. The
// completed list also holds jobs that were cancelled or aborted, and the
// job-list commands print them all alike, so a job removed in the queue
// viewer would otherwise read as printed.
class JobHistory {
 public:
  enum class Ending {
    printed,
    // Somebody cancelled it.
    cancelled,
    // The print system gave up on it: a filter or the backend failed.
    aborted,
    unknown,
  };

  virtual ~JobHistory() = default;

  // `id` is the CUPS job id ("queue-number"). Throws only Cancelled.
  virtual QCoro::Task<Ending> ending(QString id, QString queue, std::stop_token token) = 0;
};

}  // namespace sendora
