#include "simulation/SimulatedCups.h"

#include <algorithm>
#include <utility>

namespace sendora::simulation {
namespace {

using harness::CupsModel;

constexpr auto kForeignTitle = "Letter";
constexpr auto kMediaEmpty = "media-empty-error";
constexpr double kShortestJob = 1;
constexpr double kLongestJob = 40;
constexpr double kShortestForeignJob = 0.2;
constexpr double kLongestForeignJob = 6;
constexpr double kForgottenAfter = 300;
// Jobs of other users belong to no job of the service.
constexpr qint64 kForeign = 0;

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

SimulatedCups::SimulatedCups(std::mt19937_64& random, double start, Trace trace)
    : random_(random), trace_(std::move(trace)), start_(start), now_(start) {}

void SimulatedCups::advanceTo(double now) {
  const double elapsed = std::max(0.0, now - now_);
  now_ = std::max(now_, now);
  if (const Job* printing = processing()) {
    const QString id = printing->id;
    Work& work = work_.at(id);
    if (!paperOut_) work.left -= elapsed;
    // Ending it moves the printer on to the next job.
    if (work.left <= 0) return end(id, State::completed, "printed");
    return;
  }
  if (paused_) return;
  const std::vector<Job>& jobs = cups_.jobs();
  const auto next =
      std::find_if(jobs.begin(), jobs.end(), [](const Job& job) { return job.state == State::pending && !job.held; });
  if (next == jobs.end()) return;
  const QString id = next->id;
  cups_.begin(id);
  work_.at(id).startedAt = now_;
  trace_(QString("cups: %1 begins").arg(id));
}

const SimulatedCups::Job* SimulatedCups::processing() const {
  const std::vector<Job>& jobs = cups_.jobs();
  const auto found =
      std::find_if(jobs.begin(), jobs.end(), [](const Job& job) { return job.state == State::processing; });
  return found == jobs.end() ? nullptr : &*found;
}

CommandResult SimulatedCups::answer(const QStringList& command) {
  switch (CupsModel::toolOf(command)) {
    case CupsModel::Tool::lp:
      return lp(command);
    case CupsModel::Tool::cancel:
      return cancel(command);
    case CupsModel::Tool::unknown:
      trace_("cups: unexpected command " + command.join(' '));
      break;
    case CupsModel::Tool::destinations:
    case CupsModel::Tool::defaultDestination:
    case CupsModel::Tool::devices:
    case CupsModel::Tool::status:
    case CupsModel::Tool::notCompletedJobs:
    case CupsModel::Tool::completedJobs:
      break;
  }
  return cups_.answer(command);
}

bool SimulatedCups::takeHang() { return std::exchange(hangNext_, false); }

// The model answers lp; what lp did is told here, and a job it queued gets its length.
CommandResult SimulatedCups::lp(const QStringList& command) {
  // This lp takes whatever was armed for the next one, a hang included.
  hangNext_ = false;
  const CupsModel::LpFault fault = cups_.nextLpFault();
  const std::size_t before = cups_.jobs().size();
  const CommandResult result = cups_.answer(command);
  if (fault == CupsModel::LpFault::refuses) trace_("cups: lp refuses the job");
  if (fault == CupsModel::LpFault::killedBeforeQueuing) trace_("cups: lp is killed before it queues the job");
  if (cups_.jobs().size() == before) return result;
  const Job& job = cups_.jobs().back();
  const QString id = job.id;
  // The held title ends in the service's job id.
  const qint64 serviceJob = job.title.sliced(job.title.lastIndexOf(u' ') + 1).toLongLong();
  work_[id] = Work{serviceJob, 0, std::nullopt, std::nullopt};
  noteDoubleSubmission(id, serviceJob);
  work_.at(id).left = std::uniform_real_distribution<double>(kShortestJob, kLongestJob)(random_);
  trace_(QString("cups: lp queues %1 for job %2").arg(id).arg(serviceJob));
  advanceTo(now_);
  if (fault == CupsModel::LpFault::killedAfterQueuing) trace_(QString("cups: lp is killed after it queued %1").arg(id));
  return result;
}

bool SimulatedCups::release(const QString& id, const QString& title) {
  cups_.refusesRelease = std::exchange(refusesNextRelease_, false);
  const bool released = cups_.release(id, title);
  trace_(QString("cups: %1 %2").arg(id, released ? "is released" : "stays held"));
  advanceTo(now_);
  return released;
}

CommandResult SimulatedCups::cancel(const QStringList& command) {
  const QString& id = command.at(1);
  const Job* job = cups_.find(id);
  const bool open = job && !CupsModel::hasEnded(job->state);
  const CommandResult result = cups_.answer(command);
  // The model has cancelled it already; ending it here tells it and moves the printer on.
  if (open) end(id, State::cancelled, "cancelled by the agent");
  return result;
}

void SimulatedCups::noteDoubleSubmission(const QString& id, qint64 serviceJob) {
  forEachCopy(serviceJob, [&](const Job& earlier, const Work& work) {
    if (!work.startedAt) return;
    doubleSubmissions_.append(QString("printed twice: job %1 queued again as %2 after %3 began at %4")
                                  .arg(serviceJob)
                                  .arg(id, earlier.id)
                                  .arg(*work.startedAt - start_, 0, 'f', 2));
  });
}

void SimulatedCups::printForeignJob() {
  const QString id = cups_.print(kQueue, kForeignTitle);
  // Mostly a page or two: the printer is free again at any moment.
  work_[id] = Work{kForeign, std::uniform_real_distribution<double>(kShortestForeignJob, kLongestForeignJob)(random_),
                   std::nullopt, std::nullopt};
  trace_(QString("cups: somebody else queues %1").arg(id));
  advanceTo(now_);
}

void SimulatedCups::setPaused(bool paused) {
  paused_ = paused;
  if (paused) {
    cups_.disable(kQueue);
  } else {
    cups_.enable(kQueue);
  }
  trace_(paused ? "cups: printer paused" : "cups: printer resumed");
  advanceTo(now_);
}

void SimulatedCups::setPaperOut(bool out) {
  paperOut_ = out;
  cups_.setReasons(kQueue, out ? QStringList{kMediaEmpty} : QStringList());
  trace_(out ? "cups: paper out" : "cups: paper in");
}

void SimulatedCups::setLpFault(CupsModel::LpFault fault, bool hangs) {
  cups_.failNextLp(fault);
  hangNext_ = hangs;
}

void SimulatedCups::cancelSomeJob() {
  const QStringList open = cups_.notCompleted();
  if (open.isEmpty()) return;
  const std::size_t chosen = std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(random_);
  end(open.at(static_cast<qsizetype>(chosen)), State::cancelled, "cancelled by the user");
}

void SimulatedCups::abortPrinting() {
  const Job* printing = processing();
  if (!printing) return;
  const QString id = printing->id;
  end(id, State::aborted, "aborted by the backend");
}

void SimulatedCups::purgeSomeJob() {
  const std::vector<Job>& jobs = cups_.jobs();
  const auto ended = std::find_if(jobs.begin(), jobs.end(), [this](const Job& job) {
    const std::optional<double>& endedAt = work_.at(job.id).endedAt;
    return endedAt && now_ - *endedAt > kForgottenAfter;
  });
  if (ended == jobs.end()) return;
  const QString id = ended->id;
  trace_(QString("cups: %1 purged from the history").arg(id));
  // What reached paper stays known to the model for the checks.
  purged_.push_back(*ended);
  cups_.forget(id);
}

bool SimulatedCups::hasWaitingServiceJob() const {
  const std::vector<Job>& jobs = cups_.jobs();
  return std::any_of(jobs.begin(), jobs.end(), [this](const Job& job) {
    return work_.at(job.id).serviceJob != kForeign && job.state == State::pending && !job.begun;
  });
}

bool SimulatedCups::printedACopyOf(qint64 serviceJob) const {
  bool printed = false;
  forEachCopy(serviceJob, [&](const Job& copy, const Work&) { printed = printed || copy.state == State::completed; });
  return printed;
}

void SimulatedCups::forEachCopy(qint64 serviceJob, const std::function<void(const Job&, const Work&)>& visit) const {
  for (const std::vector<Job>* list : {&purged_, &cups_.jobs()}) {
    for (const Job& job : *list) {
      const Work& work = work_.at(job.id);
      if (work.serviceJob == serviceJob) visit(job, work);
    }
  }
}

void SimulatedCups::end(const QString& id, State state, const char* how) {
  cups_.end(id, state);
  work_.at(id).endedAt = now_;
  trace_(QString("cups: %1 %2 (%3)").arg(id, how, nameOf(state)));
  advanceTo(now_);
}

}  // namespace sendora::simulation
