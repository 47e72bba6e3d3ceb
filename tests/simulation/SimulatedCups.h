#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "harness/CupsModel.h"
#include "printing/JobHistory.h"
#include "printing/PrintingRecords.h"

namespace sendora::simulation {

// The harness's model of the print system on the simulation's clock: one
// queue whose printer prints one job at a time, paper that runs out, lp that
// fails or hangs, other users' jobs, the user's own cancellations, a backend
// that gives up, and a history that forgets. It knows what reached the
// printer, which the agent can only infer.
class SimulatedCups {
 public:
  static constexpr auto kQueue = "Office";
  static constexpr auto kDevice = "socket://192.0.2.1";

  using Trace = std::function<void(const QString& line)>;

  // `start`: the clock's reading when the run begins, which traces count from.
  SimulatedCups(std::mt19937_64& random, double start, Trace trace);

  // Moves the printer on to `now`: finishes work, starts the next job.
  void advanceTo(double now);
  // One command's answer at this instant; lp's effect happens here too.
  CommandResult answer(const QStringList& command);
  JobHistory::Stage stage(const QString& id) const { return cups_.stage(id); }
  // The held job gets its title and may print, unless this release was to be refused.
  bool release(const QString& id, const QString& title);
  // CUPS refuses the next release, or, with false, no longer.
  void setRefusesNextRelease(bool refuses) { refusesNextRelease_ = refuses; }
  // Whether this lp hangs a long while on a server that does not answer.
  bool takeHang();

  // Faults and outside actions.
  void setPaused(bool paused);
  void setPaperOut(bool out);
  // What the next lp does: `fault`, or, when it `hangs`, wait a long while first.
  void setLpFault(harness::CupsModel::LpFault fault, bool hangs = false);
  // Somebody else's job on the same printer.
  void printForeignJob();
  // The user cancels a job that has not ended (none when there is none).
  void cancelSomeJob();
  // A filter or the backend fails the job being printed.
  void abortPrinting();
  // CUPS forgets a job that ended a while ago (its history is limited).
  void purgeSomeJob();

  // Whether a job of the service waits in the queue, not yet begun.
  bool hasWaitingServiceJob() const;
  // Whether a CUPS job made for the service's job `serviceJob` completed.
  bool printedACopyOf(qint64 serviceJob) const;
  // Every lp run that queued a copy of a job one of whose earlier copies had
  // already begun: the evidence of a job printed twice.
  const QStringList& doubleSubmissions() const { return doubleSubmissions_; }

 private:
  using Job = harness::CupsModel::Job;
  using State = harness::CupsModel::State;

  // What the model does not keep of a job, or keeps no longer once it forgot the job.
  struct Work {
    // The service's job, read from the title the agent gives it.
    qint64 serviceJob = 0;
    // Printing time still needed; stands still while the paper is out.
    double left = 0;
    std::optional<double> startedAt;
    std::optional<double> endedAt;
  };

  const Job* processing() const;
  CommandResult lp(const QStringList& command);
  CommandResult cancel(const QStringList& command);
  // Notes each earlier copy that had begun when lp queued `id` for `serviceJob`.
  void noteDoubleSubmission(const QString& id, qint64 serviceJob);
  // Calls `visit` for each CUPS job of the service's job, those forgotten first.
  void forEachCopy(qint64 serviceJob, const std::function<void(const Job&, const Work&)>& visit) const;
  void end(const QString& id, State state, const char* how);

  std::mt19937_64& random_;
  Trace trace_;
  harness::CupsModel cups_{{kQueue}, kDevice};
  std::map<QString, Work> work_;
  // Jobs CUPS forgot, kept for the checks.
  std::vector<Job> purged_;
  double start_;
  double now_;
  bool paused_ = false;
  bool paperOut_ = false;
  bool hangNext_ = false;
  bool refusesNextRelease_ = false;
  QStringList doubleSubmissions_;
};

}  // namespace sendora::simulation
