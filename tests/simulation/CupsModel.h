#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "printing/JobHistory.h"
#include "printing/PrintingRecords.h"

namespace sendora::simulation {

// The print system as the agent meets it: one queue whose printer prints one
// job at a time, the command-line tools' answers and the job history, all
// consistent with the model at the instant they are taken. It knows what
// reached the printer, which the agent can only infer.
class CupsModel {
 public:
  static constexpr auto kQueue = "Office";

  enum class State { pending, processing, completed, cancelled, aborted };
  // What the next lp does.
  enum class LpFault { none, refuses, hangs, killedBeforeQueuing, killedAfterQueuing };

  struct Job {
    QString id;
    // The service's job, read from the title the agent gives it.
    qint64 serviceJob = 0;
    State state = State::pending;
    // When CUPS began it; kept once set, as CUPS keeps time-at-processing.
    std::optional<double> startedAt;
    // Printing time still needed; stands still while the paper is out.
    double workLeft = 0;
    std::optional<double> endedAt;
  };

  using Trace = std::function<void(const QString& line)>;

  // `start`: the clock's reading when the run begins, which traces count from.
  CupsModel(std::mt19937_64& random, double start, Trace trace)
      : random_(random), trace_(std::move(trace)), start_(start), now_(start) {}

  // Moves the printer on to `now`: finishes work, starts the next job.
  void advanceTo(double now);
  // One command's answer at this instant; lp's effect happens here too.
  CommandResult answer(const QStringList& command);
  JobHistory::Stage stage(const QString& id) const;
  // Whether this lp hangs a long while on a server that does not answer.
  bool takeHang();

  // Faults and outside actions.
  void setPaused(bool paused);
  void setPaperOut(bool out);
  void setLpFault(LpFault fault) { lpFault_ = fault; }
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
  // The CUPS jobs made for the service's job `serviceJob`.
  std::vector<const Job*> copiesOf(qint64 serviceJob) const;
  // Every lp run that queued a copy of a job one of whose earlier copies had
  // already begun: the evidence of a job printed twice.
  const QStringList& doubleSubmissions() const { return doubleSubmissions_; }

 private:
  Job* processing();
  Job* find(const QString& id);
  const Job* find(const QString& id) const;
  CommandResult lp(const QStringList& arguments);
  CommandResult cancel(const QString& id);
  QString statusBlock() const;
  QString jobLines(bool ended) const;
  void end(Job& job, State state, const char* how);

  std::mt19937_64& random_;
  Trace trace_;
  std::vector<Job> jobs_;
  int nextNumber_ = 1;
  double start_;
  double now_;
  bool paused_ = false;
  bool paperOut_ = false;
  LpFault lpFault_ = LpFault::none;
  bool hangNext_ = false;
  QStringList doubleSubmissions_;
  // Jobs CUPS forgot, kept for the checks.
  std::vector<Job> purged_;
};

}  // namespace sendora::simulation
