/*
 * Simulates a print queue in virtual time: jobs stay in the order they were queued, and the
 * printer takes the first pending one. Time moves only in advanceTo, which counts down the job
 * being printed, then ends it or starts the next. Actions that free or fill the printer call it
 * again with the current time, so an idle printer takes up work at once. Answers and stages are
 * read from the same list, so callers advance the clock before asking.
 */
#include "simulation/CupsModel.h"

#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <utility>

namespace sendora::simulation {
namespace {

constexpr auto kLp = "/usr/bin/lp";
constexpr auto kCancel = "/usr/bin/cancel";
// The service model titles its jobs with the same prefix and lp reads the number after it, so the
// two must change together.
constexpr auto kTitlePrefix = "Job ";
constexpr double kShortestJob = 1;
constexpr double kLongestJob = 40;
constexpr double kShortestForeignJob = 0.2;
constexpr double kLongestForeignJob = 6;
constexpr double kForgottenAfter = 300;
// Jobs of other users belong to no job of the service.
constexpr qint64 kForeign = 0;

bool hasEnded(CupsModel::State state) {
  return state == CupsModel::State::completed || state == CupsModel::State::cancelled ||
         state == CupsModel::State::aborted;
}

const char* nameOf(CupsModel::State state) {
  switch (state) {
    case CupsModel::State::pending:
      return "pending";
    case CupsModel::State::processing:
      return "processing";
    case CupsModel::State::completed:
      return "completed";
    case CupsModel::State::cancelled:
      return "cancelled";
    case CupsModel::State::aborted:
      return "aborted";
  }
  return "?";
}

}  // namespace

void CupsModel::advanceTo(double now) {
  // One call completes at most one job, and spare time is not passed on: with 3 seconds of work
  // left and 30 elapsed, the job ends now and the next begins now with its full length. A reading
  // earlier than now_ counts as no time.
  const double elapsed = std::max(0.0, now - now_);
  now_ = std::max(now_, now);
  if (Job* printing = processing()) {
    if (!paperOut_) printing->workLeft -= elapsed;
    // Ending it moves the printer on to the next job.
    if (printing->workLeft <= 0) return end(*printing, State::completed, "printed");
    return;
  }
  // Tested only after the job being printed, so a pause lets that job finish and merely keeps the
  // next from starting. With the paper out a job can still begin, but its remaining work stands
  // still.
  if (paused_) return;
  const auto next =
      std::find_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.state == State::pending; });
  if (next == jobs_.end()) return;
  next->state = State::processing;
  next->startedAt = now_;
  trace_(QString("cups: %1 begins").arg(next->id));
}

CupsModel::Job* CupsModel::processing() {
  const auto found =
      std::find_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.state == State::processing; });
  return found == jobs_.end() ? nullptr : &*found;
}

// The command must not be empty. Any executable other than lp and cancel is answered from its
// arguments alone, and an unexpected command fails with 1 and a trace line rather than stopping
// the run.
CommandResult CupsModel::answer(const QStringList& command) {
  const QString& executable = command.front();
  const QStringList arguments = command.mid(1);
  if (executable == kLp) return lp(arguments);
  if (executable == kCancel) return cancel(arguments.value(0));
  if (arguments == QStringList{"-e"}) return {0, QString(kQueue) + "\n"};
  if (arguments == QStringList{"-d"}) return {0, QString("system default destination: ") + kQueue + "\n"};
  if (arguments == QStringList{"-v"}) return {0, QString("device for ") + kQueue + ": socket://192.0.2.1\n"};
  if (arguments == QStringList{"-l", "-p"} || arguments == QStringList{"-l", QString("-p") + kQueue}) {
    return {0, statusBlock()};
  }
  if (arguments.size() == 3 && arguments.at(1) == "not-completed") return {0, jobLines(false)};
  if (arguments.size() == 3 && arguments.at(1) == "completed") return {0, jobLines(true)};
  trace_("cups: unexpected command " + command.join(' '));
  return {1, {}};
}

bool CupsModel::takeHang() {
  const bool hangs = lpFault_ == LpFault::hangs;
  // Cleared here so that only one lp hangs; once its wait is over, answer treats it as an ordinary
  // lp unless another fault was set meanwhile.
  if (hangs) lpFault_ = LpFault::none;
  return hangs;
}

// lp -d QUEUE -n COPIES -t TITLE FILE
CommandResult CupsModel::lp(const QStringList& arguments) {
  const LpFault fault = std::exchange(lpFault_, LpFault::none);
  const QString title = arguments.value(arguments.indexOf("-t") + 1);
  if (fault == LpFault::refuses) {
    trace_("cups: lp refuses the job");
    return {1, "lp: Destination is not accepting jobs.\n"};
  }
  if (fault == LpFault::killedBeforeQueuing) {
    trace_("cups: lp is killed before it queues the job");
    return CommandResult{-1, {}, SIGKILL};
  }
  // The file is looked for when lp takes effect, so a document removed during the wait is not
  // queued.
  if (!QFileInfo::exists(arguments.back())) return {1, "lp: No such file or directory\n"};
  const qint64 serviceJob = title.mid(QString(kTitlePrefix).size()).toLongLong();
  for (const Job* earlier : copiesOf(serviceJob)) {
    // A copy that never began does not count as printed. The new copy is queued either way, and
    // nextNumber_ is read before it is incremented, so the message names the id that copy will
    // get.
    if (earlier->startedAt) {
      doubleSubmissions_.append(QString("printed twice: job %1 queued again as %2-%3 after %4 began at %5")
                                    .arg(serviceJob)
                                    .arg(kQueue)
                                    .arg(nextNumber_)
                                    .arg(earlier->id)
                                    .arg(*earlier->startedAt - start_, 0, 'f', 2));
    }
  }
  // The generator is shared with the caller, so an added or reordered draw changes what a seed
  // replays.
  std::uniform_real_distribution<double> length(kShortestJob, kLongestJob);
  const Job job{QString("%1-%2").arg(kQueue).arg(nextNumber_++),
                serviceJob,
                State::pending,
                std::nullopt,
                length(random_),
                std::nullopt};
  jobs_.push_back(job);
  trace_(QString("cups: lp queues %1 for job %2").arg(job.id).arg(serviceJob));
  // An idle printer that is not paused begins the job before lp answers, so a run killed after
  // queuing may leave a job that is already printing.
  advanceTo(now_);
  if (fault == LpFault::killedAfterQueuing) {
    trace_(QString("cups: lp is killed after it queued %1").arg(job.id));
    return CommandResult{-1, {}, SIGKILL};
  }
  return {0, "request id is " + job.id + " (1 file(s))\n"};
}

CommandResult CupsModel::cancel(const QString& id) {
  Job* job = find(id);
  if (!job || hasEnded(job->state)) return {1, "cancel: cancel-job failed: job already ended\n"};
  end(*job, State::cancelled, "cancelled by the agent");
  return {0, {}};
}

JobHistory::Stage CupsModel::stage(const QString& id) const {
  const Job* job = find(id);
  if (!job) return JobHistory::Stage::unknown;
  // The start time outlives the state, so it tells a job cancelled in the queue from one cancelled
  // during printing. A purged job is not found above and reads as unknown.
  const bool begun = job->startedAt.has_value();
  switch (job->state) {
    case State::pending:
      return begun ? JobHistory::Stage::printing : JobHistory::Stage::waiting;
    case State::processing:
      return JobHistory::Stage::printing;
    case State::completed:
      return JobHistory::Stage::printed;
    case State::cancelled:
      return begun ? JobHistory::Stage::cancelledWhilePrinting : JobHistory::Stage::cancelled;
    case State::aborted:
      return begun ? JobHistory::Stage::abortedWhilePrinting : JobHistory::Stage::aborted;
  }
  return JobHistory::Stage::unknown;
}

void CupsModel::printForeignJob() {
  // Mostly a page or two: the printer is free again at any moment.
  std::uniform_real_distribution<double> length(kShortestForeignJob, kLongestForeignJob);
  jobs_.push_back(Job{QString("%1-%2").arg(kQueue).arg(nextNumber_++), kForeign, State::pending, std::nullopt,
                      length(random_), std::nullopt});
  trace_(QString("cups: somebody else queues %1").arg(jobs_.back().id));
  advanceTo(now_);
}

void CupsModel::setPaused(bool paused) {
  paused_ = paused;
  trace_(paused ? "cups: printer paused" : "cups: printer resumed");
  advanceTo(now_);
}

void CupsModel::setPaperOut(bool out) {
  // The flag governs the whole span the next advanceTo covers, so the model has to be brought up
  // to the present before it changes.
  paperOut_ = out;
  trace_(out ? "cups: paper out" : "cups: paper in");
}

void CupsModel::cancelSomeJob() {
  std::vector<Job*> open;
  for (Job& job : jobs_) {
    if (!hasEnded(job.state)) open.push_back(&job);
  }
  // With no open job, size() - 1 would wrap round to a huge upper bound.
  if (open.empty()) return;
  Job& chosen = *open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(random_)];
  end(chosen, State::cancelled, "cancelled by the user");
}

void CupsModel::abortPrinting() {
  if (Job* printing = processing()) end(*printing, State::aborted, "aborted by the backend");
}

void CupsModel::purgeSomeJob() {
  const auto ended = std::find_if(jobs_.begin(), jobs_.end(), [this](const Job& job) {
    // A job that ended exactly 300 seconds ago still stays. One call forgets at most one job, the
    // earliest queued that qualifies.
    return job.endedAt && now_ - *job.endedAt > kForgottenAfter;
  });
  if (ended == jobs_.end()) return;
  trace_(QString("cups: %1 purged from the history").arg(ended->id));
  // What reached paper stays known to the model for the checks.
  purged_.push_back(*ended);
  jobs_.erase(ended);
}

bool CupsModel::hasWaitingServiceJob() const {
  return std::any_of(jobs_.begin(), jobs_.end(), [](const Job& job) {
    return job.serviceJob != kForeign && job.state == State::pending && !job.startedAt;
  });
}

std::vector<const CupsModel::Job*> CupsModel::copiesOf(qint64 serviceJob) const {
  std::vector<const Job*> copies;
  // Purged jobs are searched too, so a forgotten copy still counts against a second printing. The
  // pointers hold only until a job is added or purged.
  for (const std::vector<Job>* list : {&purged_, &jobs_}) {
    for (const Job& job : *list) {
      if (job.serviceJob == serviceJob) copies.push_back(&job);
    }
  }
  return copies;
}

CupsModel::Job* CupsModel::find(const QString& id) {
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.id == id; });
  return found == jobs_.end() ? nullptr : &*found;
}

const CupsModel::Job* CupsModel::find(const QString& id) const { return const_cast<CupsModel*>(this)->find(id); }

QString CupsModel::statusBlock() const {
  QString block =
      QString("printer ") + kQueue + (paused_ ? " disabled since Mon -\n\tPaused\n" : " is idle.  enabled since Mon\n");
  if (paperOut_) block += "\tmedia-empty-error\n";
  return block + "\tDescription: " + kQueue + "\n";
}

QString CupsModel::jobLines(bool ended) const {
  QString lines;
  for (const Job& job : jobs_) {
    if (hasEnded(job.state) == ended) lines += job.id + "  user  1024  Mon 01 Jan 2026\n";
  }
  return lines;
}

void CupsModel::end(Job& job, State state, const char* how) {
  // The state must change before advanceTo runs: processing() would otherwise find this job again,
  // and one with no work left would be ended over and over.
  job.state = state;
  job.endedAt = now_;
  trace_(QString("cups: %1 %2 (%3)").arg(job.id, how, nameOf(state)));
  advanceTo(now_);
}

}  // namespace sendora::simulation
