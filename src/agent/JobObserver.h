#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>

#include "agent/RecentJob.h"
#include "support/LocalPrinter.h"

namespace sendora {

// A job a run left in CUPS while nobody knows how it ends: its withdrawal
// was not confirmed. The ledger keeps it under `origin` as `jobId`.
struct UnwithdrawnJob {
  qint64 jobId = 0;
  QUrl origin;
  QString cupsJobID;
  QString queue;
};

// What a job run tells while it runs, as it happens, on the main thread.
// The agent shows it; a run knows nothing of the agent.
class JobObserver {
 public:
  virtual ~JobObserver() = default;

  // The job's row as it reads now.
  virtual void rowChanged(const RecentJob& row) = 0;
  // A check of the job's printer discovered `printers`.
  virtual void printersFound(const QList<LocalPrinter>& printers) = 0;
  // Why the ledger cannot be read; none once it reads again.
  virtual void ledgerProblem(const std::optional<QString>& problem) = 0;
  // A request of the job failed with `failure` and is tried again after a wait.
  virtual void requestRetrying(const std::exception_ptr& failure) = 0;
  // A status report of the job reached the service.
  virtual void reportDelivered() = 0;
  // The run ends with `job` left in CUPS unconfirmed; whoever outlives the
  // run withdraws it at its own stop.
  virtual void withdrawalUnconfirmed(const UnwithdrawnJob& job) = 0;
};

}  // namespace sendora
