#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

#include "printing/JobHistory.h"
#include "printing/PrintingRecords.h"

namespace sendora::harness {

// The print system as the agent meets it: queues, their jobs, what lpstat,
// lp and cancel print and how they exit, and the job history, all consistent
// with the model at the instant a command is answered. The one place where
// a line of those tools is made: the unit tests answer their scripted runner
// from it, the simulation drives it on the virtual clock. Apart from what
// becomes of a job lp queues, nothing in it moves by itself: a test, or the
// simulation's printer, changes it between commands.
//
// While a job prints, the status header still says "is idle" where CUPS
// says "now printing": the simulation's seeds were found against this
// output. The status lines below either header read alike.
class CupsModel {
 public:
  static constexpr auto kUsbDevice = "usb://Maker/Model";

  // The commands the agent runs, as the model tells them apart.
  enum class Tool {
    destinations,        // lpstat -e
    defaultDestination,  // lpstat -d
    devices,             // lpstat -v
    status,              // lpstat -l -p, or -l -pQUEUE
    notCompletedJobs,    // lpstat -W not-completed -oQUEUE
    completedJobs,       // lpstat -W completed -oQUEUE
    lp,
    cancel,
    unknown,
  };
  enum class State { pending, processing, completed, cancelled, aborted };
  // What becomes of a job lp has just queued, or a held one once it is released.
  enum class Queued { waiting, printing, printed };
  // What the next lp does instead of queuing the job and naming it.
  enum class LpFault { none, refuses, killedBeforeQueuing, killedAfterQueuing, namesNoJob };
  // How a failing tool fails.
  enum class Failure {
    // Exits 1 and says nothing; nothing changes.
    exits,
    // Does its work, then exits 1 and says nothing, as when the server's answer is lost.
    exitsAfterActing,
    cannotStart,
  };

  struct Job {
    QString id;
    QString queue;
    QString title;
    State state = State::pending;
    // Kept once set, as CUPS keeps time-at-processing.
    bool begun = false;
    // time-at-creation: whole seconds since the Unix epoch, from `wallClock`.
    double created = 0;
    // Queued with lp's -H indefinite: pending, but not to print until released.
    bool held = false;
  };
  // A document file as lp received it.
  struct Submission {
    QString file;
    bool fileExisted = false;
  };

  // Idle, enabled queues, each printing to `device`; the first is the default.
  explicit CupsModel(const QStringList& queues, const QString& device = kUsbDevice);

  static Tool toolOf(const QStringList& command);
  static bool hasEnded(State state);

  // The command's output and exit, and its effect on the model; a command
  // of no known tool exits 1. Throws LaunchError for a tool that cannot start.
  CommandResult answer(const QStringList& command);
  // What CUPS's job history says of job `id`.
  JobHistory::Stage stage(const QString& id) const;
  // The jobs on `queue` that CUPS keeps, oldest first, as Get-Jobs lists
  // them for their owner: every job of the model counts as the agent's user's.
  QList<JobHistory::Listed> listed(const QString& queue) const;
  // As one Set-Job-Attributes with job-name and job-hold-until no-hold does
  // for the job's owner: false, changing nothing, for a job that has ended
  // or is unknown, or while `refusesRelease`.
  bool release(const QString& id, const QString& title);

  QStringList queues() const;
  // An idle, enabled queue more, printing to `device`, as lpadmin -p … -E makes one.
  void addQueue(const QString& queue, const QString& device = kUsbDevice);
  // As cupsdisable and cupsenable do, with CUPS's own reason "Paused".
  void disable(const QString& queue);
  void enable(const QString& queue);
  // The printer's state reasons, one status line each below the header.
  void setReasons(const QString& queue, const QStringList& reasons);
  // The queue's status block as lpstat printed it on a real CUPS (a
  // fixture), in place of the model's own; the empty text takes it back.
  void setPrintedStatus(const QString& queue, const QString& block);

  // Queues a job as lp does, without lp: somebody else's, or the agent's
  // from before the test began, `held` as lp -H indefinite leaves it. Its id.
  QString print(const QString& queue, const QString& title, bool held = false);
  void numberJobsFrom(int number) { nextNumber_ = number; }
  void begin(const QString& id);
  // A job that began waits again, as when its queue stops under it; it
  // stays begun.
  void putBack(const QString& id);
  // Ends a job that has not ended, as completed, cancelled or aborted.
  void end(const QString& id, State state);
  // Every job that has not ended completes: the printer has caught up.
  void finishAll();
  // CUPS's history is limited: the job is gone from every list and record.
  void forget(const QString& id);
  const std::vector<Job>& jobs() const { return jobs_; }
  const Job* find(const QString& id) const;
  // The ids of the jobs that have not ended, in the order they came.
  QStringList notCompleted() const;

  void fail(Tool tool, Failure failure = Failure::exits) { failures_[tool] = failure; }
  void heal(Tool tool) { failures_.erase(tool); }
  void failNextLp(LpFault fault) { lpFault_ = fault; }
  LpFault nextLpFault() const { return lpFault_; }
  // How many times the tool was run, answered or not.
  int count(Tool tool) const;

  Queued newJobs = Queued::waiting;
  // Seconds since the Unix epoch, read when a job is queued; the real wall
  // clock, which the ledgers of the tests also read, unless a test sets another.
  std::function<double()> wallClock;
  // CUPS refuses every release.
  bool refusesRelease = false;
  // How many releases were asked for, granted or not.
  int releases = 0;
  // cancel exits 0 but the job stays: CUPS took the cancellation and has not acted on it.
  bool ignoresCancel = false;
  // Runs before each command is answered: the print system changing by
  // itself at the instant the agent looks.
  std::function<void(Tool tool)> beforeAnswer;
  // Every lp run, in order.
  QList<Submission> submissions;

 private:
  struct Queue {
    QString name;
    QString device;
    bool enabled = true;
    QStringList reasons;
    QString printedStatus;
  };

  CommandResult answerTool(Tool tool, const QStringList& arguments);
  CommandResult answerLpstat(Tool tool, const QStringList& arguments) const;
  CommandResult lp(const QStringList& arguments);
  CommandResult cancel(const QString& id);
  // What `newJobs` makes of a job that may print.
  void takeUp(const QString& id);
  QString statusBlock(const Queue& queue) const;
  QString jobLines(const QString& queue, bool ended) const;
  Queue* findQueue(const QString& name);
  Job* findJob(const QString& id);

  std::vector<Queue> queues_;
  std::vector<Job> jobs_;
  int nextNumber_ = 1;
  LpFault lpFault_ = LpFault::none;
  std::map<Tool, Failure> failures_;
  std::map<Tool, int> counts_;
};

}  // namespace sendora::harness
