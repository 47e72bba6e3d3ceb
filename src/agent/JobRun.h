#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>
#include <stop_token>

#include "agent/JobObserver.h"
#include "agent/PrintedJobStore.h"
#include "agent/Retrying.h"
#include "client/DeviceClient.h"
#include "client/WireMessages.h"
#include "printing/PrinterCondition.h"
#include "printing/PrinterService.h"
#include "printing/PrintingRecords.h"
#include "support/Clock.h"
#include "support/JobState.h"
#include "support/LocalPrinter.h"
#include "support/Outcome.h"
#include "support/PrinterSharing.h"

namespace sendora {

// What a job run works with, lent by its owner for as long as the run lasts.
struct JobContext {
  const PrinterService& printing;
  PrintedJobStore& ledger;
  // The service's origin: the ledger keeps each job under the origin that handed it out.
  QUrl origin;
  Clock& clock;
  // Where the document waits while it prints.
  QString temporaryRoot;
  // Read at each check of the printer, so that a change reaches a job still
  // on its way to CUPS.
  const PrinterSharing& sharing;
};

// One job from the moment the service hands it out to its final report:
// the ledger check, the printers, the download, the submission, following
// it in CUPS, and what the service is told. The jobs loop starts one per job
// and awaits it; what happens meanwhile goes to the observer.
//
// The ledger is settled here, in one place: an entry is written before the
// document goes to CUPS, is marked with how the job ended, and goes only
// when CUPS confirms that nothing of the job reached paper. Printing a job
// twice is worse than not printing it.
class JobRun {
 public:
  JobRun(JobContext context, JobObserver& observer, PrintJob job, DeviceClient device);
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  // Fails only when the task was cancelled, the service refuses the device
  // token, the ledger cannot be read, or a report fails for good.
  QCoro::Task<void> process(std::stop_token stop);

 private:
  // The printers as just discovered and the condition of the job's printer among them.
  struct PrinterCheck {
    QList<LocalPrinter> printers;
    PrinterCondition condition;
  };

  // The ledger's entry of the job; the observer learns why when it cannot tell.
  std::optional<PrintedJobStore::Entry> ledgerEntry();
  static bool canAskAfter(const PrintedJobStore::Entry& entry);
  QCoro::Task<PrintResult> printUnlessEarlier(std::optional<PrintedJobStore::Entry> entry, std::stop_token stop);
  // What became of the copy an earlier run handed to CUPS, or meant to.
  QCoro::Task<PrintResult> followEarlier(PrintedJobStore::Entry entry, std::stop_token stop);
  // From the first discovery to the end of following: how the job ended.
  QCoro::Task<PrintResult> printAndFollow(std::stop_token stop);
  QCoro::Task<PrintResult> releaseEarlier(PrintRequest request, QString cupsJobID, std::stop_token stop);
  QCoro::Task<PrintResult> followSubmitted(QString cupsJobID, std::stop_token stop);
  QCoro::Task<PrinterCheck> checkPrinter(std::stop_token stop);
  PrinterCondition conditionOf(const LocalPrinter* printer) const;
  // How a stretch that ended with `failure` ends the job; rethrows what must
  // end it without a report.
  PrintResult outcomeOfFailure(const std::exception_ptr& failure, std::stop_token stop) const;
  // Keeps in the ledger what the evidence says of the job: a job proved
  // unprinted is forgotten, so that it prints when handed out again.
  void remember(const Outcome<PrintResult>& printed);
  void forget();
  void settle(PrintedJobStore::Ending ending);
  QCoro::Task<void> finish(PrintResult outcome, std::stop_token stop);
  QCoro::Task<void> withdrawUnreported(PrintResult outcome);
  // A job whose withdrawal at the run's end went unconfirmed is handed to the
  // observer, which outlives the run, to withdraw at its own stop.
  void handOnUnconfirmed(const std::exception_ptr& failure);
  // Retries transient failures without limit.
  QCoro::Task<void> report(JobState state, std::optional<QString> message, std::stop_token stop);
  QCoro::Task<void> download(const QString& file, std::stop_token stop);
  RetryPolicy jobsPolicy() const;
  // Whether the service took the waiting text; never fails.
  QCoro::Task<bool> reportWaiting(QString message, std::stop_token stop);
  void record(const QString& state, const QString& reason = {});

  JobContext context_;
  JobObserver& observer_;
  PrintJob job_;
  DeviceClient device_;
  // The job's id in CUPS once lp named it.
  QString cupsJobID_;
};

}  // namespace sendora
