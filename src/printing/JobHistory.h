#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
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

  // What CUPS keeps of one job: its stage, and the words it stands or ended with.
  struct Record {
    Stage stage = Stage::unknown;
    // CUPS stopped the job (processing-stopped), as it does when a filter
    // cannot read the document, while the queue goes on with other jobs:
    // it does not go on by itself.
    bool isStopped = false;
    // job-state-reasons.
    QStringList reasons;
    // job-printer-state-reasons: the printer's reasons while the job
    // prints, and as they stood when it ended.
    QStringList printerReasons;
    // job-printer-state-message: the printer's last words on the job.
    QString printerMessage;

    // CUPS completed the job, but its record says it went wrong: with
    // errors, or with the printer's failure as its last words (a printer
    // that refused the document leaves only "Unable to add document to
    // print job.").
    bool endedWithErrors() const;
    // The printer forgot the job before it ended (it restarted), and CUPS
    // took it for completed without knowing how much of it printed.
    bool lostByThePrinter() const;

    bool operator==(const Record&) const = default;
  };

  // The printer reason CUPS leaves on the queue once a printer lost a job;
  // it stays there for the jobs after.
  static constexpr auto kMissingJobHistory = "cups-ipp-missing-job-history";

  virtual ~JobHistory() = default;

  // `id` is the CUPS job id ("queue-number"). Throws only Cancelled.
  virtual QCoro::Task<Stage> stage(QString id, QString queue, std::stop_token token) = 0;
  // The same with the job's own words. A history that knows only stages
  // gives the stage alone. Throws only Cancelled.
  virtual QCoro::Task<Record> record(QString id, QString queue, std::stop_token token);
};

}  // namespace sendora
