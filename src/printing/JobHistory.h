#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <stop_token>

namespace sendora {

// Where one job stands in the print system, as CUPS itself keeps it. The
// job-list commands print waiting and printing jobs alike, and completed,
// cancelled and aborted ones alike, so a job removed in the queue viewer
// would otherwise read as printed, and a job half-way through the printer
// as one that could still be withdrawn whole.
class JobHistory {
 public:
  enum class Stage {
    // Pending or held, and never started.
    waiting,
    // Being printed, or started once and stopped or held since: some of it
    // may be on paper.
    printing,
    printed,
    // Somebody cancelled it before it began: nothing of it reached the printer.
    cancelled,
    // Cancelled after it began: some of it may be on paper.
    cancelledWhilePrinting,
    // The print system gave up on it before it began.
    aborted,
    // The print system gave up on it half-way: a filter or the backend
    // failed, perhaps after some pages.
    abortedWhilePrinting,
    unknown,
  };

  virtual ~JobHistory() = default;

  // `id` is the CUPS job id ("queue-number"). Throws only Cancelled.
  virtual QCoro::Task<Stage> stage(QString id, QString queue, std::stop_token token) = 0;
};

}  // namespace sendora
