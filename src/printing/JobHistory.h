#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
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

  // One job of this user on a queue, as CUPS lists it.
  struct Listed {
    // "queue-number".
    QString id;
    // job-name: the title lp gave it.
    QString title;
    // time-at-creation, in whole seconds since the Unix epoch.
    double createdAt = 0;
    Stage stage = Stage::unknown;

    bool operator==(const Listed&) const = default;
  };
  using Listing = std::optional<QList<Listed>>;

  // What CUPS's list tells of a job lp may have queued.
  struct Sighting {
    enum class Kind {
      // CUPS holds the job under `id`.
      found,
      // CUPS would hold it, had lp queued it: it never reached CUPS.
      absent,
      // The list cannot tell: CUPS could not be asked, or keeps too short a history.
      notKnown,
    };
    Kind kind = Kind::notKnown;
    QString id;
    // Found under the title it was held with: it waits for its own title and its release.
    bool isHeld = false;

    bool operator==(const Sighting&) const = default;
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
  // Every job of this user on `queue` that CUPS keeps, oldest first; none
  // when CUPS cannot be asked, or the history keeps no list. Throws only Cancelled.
  virtual QCoro::Task<Listing> jobsOf(QString queue, std::stop_token token);
  // Gives a held job its title and lets it print, in one request, so that
  // it never prints under another title; false when CUPS did not take both.
  // A history that cannot ask CUPS releases nothing. Throws only Cancelled.
  virtual QCoro::Task<bool> release(QString id, QString title, std::stop_token token);

  // The job lp queued with `heldTitle`, or released since with `title`, no
  // earlier than `since` (seconds since the Unix epoch): the first such job
  // of the list, as the agent submits one job at a time. Its absence proves that lp queued nothing only when
  // the list reaches back before `since`: an ended job created earlier is
  // still kept, and CUPS forgets the oldest ended jobs first.
  static Sighting look(const Listing& jobs, const QString& title, const QString& heldTitle, double since);
  // Whether the job CUPS lists as `id` is still the one lp queued with
  // `title` (or, not yet released, `heldTitle`) and named no later than
  // `namedBy` (seconds since the Unix epoch): CUPS that lost its history
  // gives its ids again, from 1, to jobs made after. `found` when it is,
  // `absent` when no such job holds the id any more, `notKnown` when there
  // is no list.
  static Sighting identify(const Listing& jobs, const QString& id, const QString& title, const QString& heldTitle,
                           double namedBy);
};

}  // namespace sendora
