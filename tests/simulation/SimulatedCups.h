#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "harness/CupsModel.h"
#include "printing/JobHistory.h"
#include "printing/PrintingRecords.h"

namespace sendora::simulation {

// The harness's model of the print system on the simulation's clock: one
// queue whose printer prints one job at a time, paper that runs out, lp that
// fails or hangs, other users' jobs, the user's own cancellations, a backend
// that gives up, a history that forgets, and a cupsd that goes down and
// comes back. It knows what reached the printer, which the agent can only
// infer.
class SimulatedCups {
 public:
  static constexpr auto kQueue = "Office";
  static constexpr auto kDevice = "socket://192.0.2.1";

  using Trace = std::function<void(const QString& line)>;
  // Tells that a rare path of the print system was taken.
  using Reach = std::function<void(const char* path)>;

  // How long CUPS keeps a job that ended.
  enum class History {
    // A while, and the user may purge it.
    kept,
    // PreserveJobHistory No: gone as it ends.
    forgottenAtOnce,
    // MaxJobs: the oldest ended job goes to make room; with none to spare lp is refused.
    limited,
  };
  // What CUPS does with the job being printed when the backend fails (ErrorPolicy).
  enum class ErrorPolicy { abortJob, stopPrinter, retryJob };

  // How this print system behaves for a whole run.
  struct Ways {
    History history = History::kept;
    int maxJobs = 0;
    ErrorPolicy errorPolicy = ErrorPolicy::abortJob;
    // A restarted cupsd lost its history and numbers jobs from 1 again.
    bool losesHistoryOnRestart = false;
  };

  // `start`: the clock's reading when the run begins, which traces count from.
  // `random` is the models' own stream.
  // `wallClock` gives the seconds since the Unix epoch that CUPS stamps its jobs with.
  SimulatedCups(std::mt19937_64& random, double start, Ways ways, std::function<double()> wallClock, Trace trace,
                Reach reach);

  // Moves the printer on to `now`: finishes work, starts the next job.
  void advanceTo(double now);
  // One command's answer at this instant, for the agent started `life`-th;
  // lp's effect happens here too.
  CommandResult answer(const QStringList& command, int life);
  // What CUPS's record says of a job at this instant; the agent read it.
  JobHistory::Record record(const QString& id);
  // Every job on `queue` CUPS keeps, as Get-Jobs lists them; none while cupsd is down.
  JobHistory::Listing listed(const QString& queue);
  // The held job gets its title and may print, unless this release was to be refused.
  bool release(const QString& id, const QString& title);
  // CUPS refuses the next release, or, with false, no longer.
  void setRefusesNextRelease(bool refuses) { refusesNextRelease_ = refuses; }
  // The agent starts `command`: a stop's cancel of a job it read as begun cuts the job.
  void sending(const QStringList& command);
  // Whether this command hangs a long while on a server that does not answer.
  bool takeHang(const QStringList& command);

  // Faults and outside actions.
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  void setPaperOut(bool out);
  bool paperOut() const { return paperOut_; }
  // What the next lp does: `fault`, or, when it `hangs`, wait a long while first.
  void setLpFault(harness::CupsModel::LpFault fault, bool hangs = false);
  // The next run of `tool` hangs a long while.
  void hangNext(harness::CupsModel::Tool tool);
  void clearHangs() { hangs_.clear(); }
  // Somebody else's job on the same printer.
  void printForeignJob();
  // The user cancels a job that has not ended (none when there is none).
  void cancelSomeJob();
  // A filter or the backend fails the job being printed; the error policy says what follows.
  void failPrinting();
  // The printer reports the job being printed done, but with errors.
  void completeWithErrors();
  // The job being printed needs no more than `seconds` to finish.
  void hurry(double seconds);
  // CUPS forgets a job that ended a while ago (its history is limited).
  void purgeSomeJob();
  // cupsd stops: nothing answers and nothing prints until it is back.
  void setDown(bool down);
  bool down() const { return down_; }
  // How many times so far a tool hung or a tool or history query found cupsd down: the agent could not act
  // on CUPS then.
  int obstructions() const { return obstructions_; }
  // From now on CUPS keeps what it did: nobody can say how a job it forgot at once ended.
  void keepHistory() { ways_.history = History::kept; }
  // A stop of the agent runs: the checks look at what it cancels.
  void setStopping(bool stopping) { stopping_ = stopping; }
  // The queue's condition as the agent last read it from lpstat.
  struct Condition {
    bool paused = false;
    bool paperOut = false;
  };
  Condition condition() const { return {paused_, paperOut_}; }
  const std::optional<Condition>& lastShown() const { return lastShown_; }

  // Whether a job of the service waits in the queue, not yet begun.
  bool hasWaitingServiceJob() const;
  // The copies of jobs of the service queued by the agent started `life`-th
  // that wait, never begun, of the service's jobs that `counts`.
  QStringList waitingCopiesOf(int life, const std::function<bool(qint64 serviceJob)>& counts) const;
  // Whether a CUPS job made for the service's job `serviceJob` completed cleanly.
  bool printedACopyOf(qint64 serviceJob) const;
  // A copy of the job that began, or whose queuing lp is unaccounted for, if any.
  std::optional<QString> begunCopyOf(qint64 serviceJob) const;
  // The evidence of broken promises the print system saw: a job printed
  // twice, a stop that cut a job that had begun.
  const QStringList& violations() const { return violations_; }

 private:
  using Job = harness::CupsModel::Job;
  using State = harness::CupsModel::State;
  using Tool = harness::CupsModel::Tool;

  // What the model does not keep of a job, or keeps no longer once it forgot the job.
  struct Work {
    // The service's job, read from the title the agent gives it.
    qint64 serviceJob = 0;
    // The agent's start that queued it; 0 for nobody's.
    int life = 0;
    // Printing time it needs in all, and still needs; stands still while the paper is out.
    double length = 0;
    double left = 0;
    std::optional<double> startedAt;
    std::optional<double> endedAt;
    // Held by the retry-job policy until then.
    double heldUntil = 0;
    bool withErrors = false;
    // The agent read its record as begun.
    bool seenBegun = false;
  };

  static Work fresh(qint64 serviceJob, int life, double length);
  const Job* processing() const;
  void beginNext();
  CommandResult lp(const QStringList& command, int life);
  CommandResult cancel(const QStringList& command);
  // Whether lp may queue one more job: MaxJobs makes room by forgetting the oldest ended job.
  bool makeRoom();
  // Back to pending, to print again from page one.
  void putBack(const QString& id, const char* why);
  // Notes each earlier copy that had begun when lp queued `id` for `serviceJob`.
  void noteDoubleSubmission(const QString& id, qint64 serviceJob);
  // Calls `visit` for each CUPS job of the service's job, those forgotten first.
  void forEachCopy(qint64 serviceJob, const std::function<void(const Job&, const Work&)>& visit) const;
  void end(const QString& id, State state, const char* how);
  void forget(const QString& id, const char* why);
  void restart();

  std::mt19937_64& random_;
  Ways ways_;
  Trace trace_;
  Reach reach_;
  harness::CupsModel cups_{{kQueue}, kDevice};
  std::map<QString, Work> work_;
  // Jobs CUPS forgot, kept for the checks.
  std::vector<std::pair<Job, Work>> purged_;
  double start_;
  double now_;
  bool paused_ = false;
  bool paperOut_ = false;
  bool down_ = false;
  bool stopping_ = false;
  int obstructions_ = 0;
  bool refusesNextRelease_ = false;
  std::set<Tool> hangs_;
  std::optional<Condition> lastShown_;
  QStringList violations_;
};

}  // namespace sendora::simulation
