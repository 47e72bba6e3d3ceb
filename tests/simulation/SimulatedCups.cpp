/*
 * Simulates a print queue with one printer on a clock that the caller moves by hand. CupsModel
 * holds the jobs and answers the commands, while work_ keeps beside it what the simulation must
 * know of each job: printing time left, when it began and ended, and which service job it belongs
 * to. advanceTo() spends the elapsed time on the job being printed, then ends it or begins the
 * next; most actions call it with the unchanged time so that an idle printer reacts at once. Jobs
 * that CUPS forgets move from work_ to purged_, so that the checks for double printing still find
 * them. Advance the clock to the moment of an outside event before applying it.
 */
#include "simulation/SimulatedCups.h"

#include <algorithm>
#include <utility>

namespace sendora::simulation {
namespace {

using harness::CupsModel;

constexpr auto kForeignTitle = "Letter";
constexpr auto kMediaEmpty = "media-empty-error";
constexpr auto kCompletedWithErrors = "job-completed-with-errors";
// What the tools say, each seen on CUPS 2.4.2.
constexpr auto kTooManyJobs = "lp: Too many active jobs.\n";
constexpr auto kLpWhileDown = "lp: The printer or class does not exist.\n";
constexpr auto kLpstatWhileDown = "lpstat: Invalid destination name in list \"Office\".\n";
constexpr auto kCancelWhileDown = "cancel: Unable to connect to server.\n";
constexpr double kShortestJob = 1;
constexpr double kLongestJob = 40;
constexpr double kShortestForeignJob = 0.2;
constexpr double kLongestForeignJob = 6;
constexpr double kForgottenAfter = 300;
// JobRetryInterval's default.
constexpr double kRetryInterval = 30;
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

// A job cancelled or aborted while printing counts as begun, since some of it may have reached
// paper.
bool isBegun(JobHistory::Stage stage) {
  return stage == JobHistory::Stage::printing || stage == JobHistory::Stage::printed ||
         stage == JobHistory::Stage::cancelledWhilePrinting || stage == JobHistory::Stage::abortedWhilePrinting;
}

// Every lpstat the agent runs hangs alike: one server answers them all.
CupsModel::Tool hangingKind(CupsModel::Tool tool) {
  return tool == CupsModel::Tool::lp || tool == CupsModel::Tool::cancel || tool == CupsModel::Tool::unknown
             ? tool
             : CupsModel::Tool::status;
}

}  // namespace

// `random` is kept by reference, so the generator must outlive this object, and each draw here
// moves the caller's stream on.
SimulatedCups::SimulatedCups(std::mt19937_64& random, double start, Ways ways, std::function<double()> wallClock,
                             Trace trace, Reach reach)
    : random_(random), ways_(ways), trace_(std::move(trace)), reach_(std::move(reach)), start_(start), now_(start) {
  cups_.wallClock = std::move(wallClock);
}

JobHistory::Listing SimulatedCups::listed(const QString& queue) {
  // Nothing answers: the agent could not find the job to act on it.
  if (down_) {
    ++obstructions_;
    return std::nullopt;
  }
  return cups_.listed(queue);
}

void SimulatedCups::advanceTo(double now) {
  // A reading earlier than the last one counts as no time passed, and the clock never runs
  // backwards.
  const double elapsed = std::max(0.0, now - now_);
  now_ = std::max(now_, now);
  // The clock has moved already, so time spent down is not charged to a job once cupsd is back.
  if (down_) return;
  if (const Job* printing = processing()) {
    // Copied because end() may forget the job, and `printing` points into the model's own list.
    const QString id = printing->id;
    Work& work = work_.at(id);
    // With 5 seconds left, a step of 7 leaves -2 and the job ends at the new time; the 2 seconds
    // over are not credited to the next job. While paper is out the job stays processing and
    // nothing is subtracted.
    if (!paperOut_) work.left -= elapsed;
    // Ending it moves the printer on to the next job.
    if (work.left <= 0) return end(id, State::completed, "printed");
    return;
  }
  if (!paused_) beginNext();
}

void SimulatedCups::beginNext() {
  const std::vector<Job>& jobs = cups_.jobs();
  // The first eligible job in the model's order wins. One waiting out its retry interval is passed
  // over, so it does not block those behind it.
  const auto next = std::find_if(jobs.begin(), jobs.end(), [this](const Job& job) {
    return job.state == State::pending && !job.held && work_.at(job.id).heldUntil <= now_;
  });
  if (next == jobs.end()) return;
  const QString id = next->id;
  if (next->begun) reach_("a job that began before prints again from page one");
  cups_.begin(id);
  Work& work = work_.at(id);
  // Only the first start is kept: a job put back and printed again still counts as begun from its
  // original time.
  if (!work.startedAt) work.startedAt = now_;
  trace_(QString("cups: %1 begins").arg(id));
}

SimulatedCups::Work SimulatedCups::fresh(qint64 serviceJob, int life, double length) {
  Work work;
  work.serviceJob = serviceJob;
  work.life = life;
  work.length = length;
  work.left = length;
  return work;
}

// The pointer leads into the model's job list, so callers copy the id before they do anything that
// may change that list.
const SimulatedCups::Job* SimulatedCups::processing() const {
  const std::vector<Job>& jobs = cups_.jobs();
  const auto found =
      std::find_if(jobs.begin(), jobs.end(), [](const Job& job) { return job.state == State::processing; });
  return found == jobs.end() ? nullptr : &*found;
}

CommandResult SimulatedCups::answer(const QStringList& command, int life) {
  const Tool tool = CupsModel::toolOf(command);
  if (down_) ++obstructions_;
  switch (tool) {
    case Tool::lp:
      return lp(command, life);
    case Tool::cancel:
      return cancel(command);
    case Tool::unknown:
      trace_("cups: unexpected command " + command.join(' '));
      break;
    case Tool::status:
      // Only a status query that gets an answer updates what the agent has seen; one that finds
      // cupsd down leaves the older reading in place.
      if (!down_) lastShown_ = condition();
      [[fallthrough]];
    case Tool::destinations:
    case Tool::defaultDestination:
    case Tool::devices:
    case Tool::notCompletedJobs:
    case Tool::completedJobs:
      if (down_) return {1, kLpstatWhileDown};
      break;
  }
  return cups_.answer(command);
}

JobHistory::Record SimulatedCups::record(const QString& id) {
  // Nothing answers: the history can tell nothing, and the agent could not act on CUPS.
  if (down_) {
    ++obstructions_;
    return {};
  }
  JobHistory::Record known;
  known.stage = cups_.stage(id);
  const auto found = work_.find(id);
  if (found == work_.end()) return known;
  // Marks what the agent has learned rather than what happened. sending() blames a stop only for
  // cancelling a job whose record was read as begun.
  if (isBegun(known.stage)) found->second.seenBegun = true;
  if (found->second.withErrors) known.reasons = QStringList{kCompletedWithErrors};
  return known;
}

void SimulatedCups::sending(const QStringList& command) {
  // Has to be called before answer() carries out the same cancel: afterwards the job has ended and
  // the cut would go unnoticed.
  if (!stopping_ || CupsModel::toolOf(command) != Tool::cancel) return;
  const QString& id = command.at(1);
  const Job* job = cups_.find(id);
  if (!job || CupsModel::hasEnded(job->state) || !work_.at(id).seenBegun) return;
  violations_.append(QString("a stop cut job %1: it cancelled %2, which it had read as begun, at %3")
                         .arg(work_.at(id).serviceJob)
                         .arg(id)
                         .arg(now_ - start_, 0, 'f', 2));
}

bool SimulatedCups::takeHang(const QStringList& command) {
  // Erasing uses the hang up, so one hang stops one command. A hang set for any lpstat query is
  // stored as status and taken by whichever lpstat query comes next.
  const bool hangs = hangs_.erase(hangingKind(CupsModel::toolOf(command))) > 0;
  if (hangs) ++obstructions_;
  return hangs;
}

// The model answers lp; what lp did is told here, and a job it queued gets its length.
CommandResult SimulatedCups::lp(const QStringList& command, int life) {
  if (down_) return {1, kLpWhileDown};
  if (!makeRoom()) {
    reach_("MaxJobs refuses lp");
    trace_("cups: lp is refused, too many active jobs");
    return {1, kTooManyJobs};
  }
  const CupsModel::LpFault fault = cups_.nextLpFault();
  // lp may fail with or without queuing the job, so the list's growth, not the result, tells
  // whether there is a new job; it is then the last in the list.
  const std::size_t before = cups_.jobs().size();
  const CommandResult result = cups_.answer(command);
  if (fault == CupsModel::LpFault::refuses) trace_("cups: lp refuses the job");
  if (fault == CupsModel::LpFault::killedBeforeQueuing) trace_("cups: lp is killed before it queues the job");
  if (cups_.jobs().size() == before) return result;
  const Job& job = cups_.jobs().back();
  const QString id = job.id;
  // The held title ends in the service's job id.
  const qint64 serviceJob = job.title.sliced(job.title.lastIndexOf(u' ') + 1).toLongLong();
  const double length = std::uniform_real_distribution<double>(kShortestJob, kLongestJob)(random_);
  // Every job in the model needs its entry here before the printer moves on, because beginNext()
  // and the queries look it up with at(), which throws when it is missing.
  work_[id] = fresh(serviceJob, life, length);
  noteDoubleSubmission(id, serviceJob);
  trace_(QString("cups: lp queues %1 for job %2").arg(id).arg(serviceJob));
  advanceTo(now_);
  if (fault == CupsModel::LpFault::killedAfterQueuing) {
    reach_("lp killed after it queued the job");
    trace_(QString("cups: lp is killed after it queued %1").arg(id));
  }
  return result;
}

bool SimulatedCups::makeRoom() {
  // Ended and open jobs both count. With maxJobs 3 and three jobs kept, one ended job is forgotten
  // and lp goes ahead; if all three are still open, lp is refused.
  if (ways_.history != History::limited || static_cast<int>(cups_.jobs().size()) < ways_.maxJobs) return true;
  const std::vector<Job>& jobs = cups_.jobs();
  const auto oldest =
      std::find_if(jobs.begin(), jobs.end(), [](const Job& job) { return CupsModel::hasEnded(job.state); });
  if (oldest == jobs.end()) return false;
  forget(oldest->id, "to make room (MaxJobs)");
  return true;
}

bool SimulatedCups::release(const QString& id, const QString& title) {
  // The refusal covers this one release, and the model's flag is set anew each time, so an earlier
  // refusal does not linger.
  cups_.refusesRelease = std::exchange(refusesNextRelease_, false);
  const bool released = cups_.release(id, title);
  trace_(QString("cups: %1 %2").arg(id, released ? "is released" : "stays held"));
  advanceTo(now_);
  return released;
}

CommandResult SimulatedCups::cancel(const QStringList& command) {
  if (down_) return {1, kCancelWhileDown};
  const QString& id = command.at(1);
  const Job* job = cups_.find(id);
  // Worked out before the model runs the command, since the state has changed afterwards. A job
  // that had already ended is not ended again and keeps its endedAt.
  const bool open = job && !CupsModel::hasEnded(job->state);
  const CommandResult result = cups_.answer(command);
  // The model has cancelled it already; ending it here tells it and moves the printer on.
  if (open) end(id, State::cancelled, "cancelled by the agent");
  return result;
}

void SimulatedCups::noteDoubleSubmission(const QString& id, qint64 serviceJob) {
  // An earlier copy that only waited is no violation; one that began is, even if it was cancelled
  // or forgotten since. Times count from the start of the run: begun at 1012.5 in a run started at
  // 1000 reads 12.50.
  forEachCopy(serviceJob, [&](const Job& earlier, const Work& work) {
    if (!work.startedAt || earlier.id == id) return;
    violations_.append(QString("printed twice: job %1 queued again as %2 after %3 began at %4")
                           .arg(serviceJob)
                           .arg(id, earlier.id)
                           .arg(*work.startedAt - start_, 0, 'f', 2));
  });
}

void SimulatedCups::printForeignJob() {
  if (down_) return;
  const QString id = cups_.print(kQueue, kForeignTitle);
  // Mostly a page or two: the printer is free again at any moment.
  const double length = std::uniform_real_distribution<double>(kShortestForeignJob, kLongestForeignJob)(random_);
  work_[id] = fresh(kForeign, 0, length);
  trace_(QString("cups: somebody else queues %1").arg(id));
  advanceTo(now_);
}

// As cupsdisable: the job being printed stops and waits to print again.
void SimulatedCups::setPaused(bool paused) {
  // Set before the advanceTo() below, which would otherwise begin the job just put back.
  paused_ = paused;
  if (paused) {
    if (const Job* printing = processing()) putBack(printing->id, "stops as the queue is disabled");
    cups_.disable(kQueue);
  } else {
    cups_.enable(kQueue);
  }
  trace_(paused ? "cups: printer paused" : "cups: printer resumed");
  advanceTo(now_);
}

void SimulatedCups::setPaperOut(bool out) {
  // The job being printed is not put back; its remaining time merely stands still. The flag
  // governs the whole next step of the clock, so advance to this moment before changing it.
  paperOut_ = out;
  cups_.setReasons(kQueue, out ? QStringList{kMediaEmpty} : QStringList());
  trace_(out ? "cups: paper out" : "cups: paper in");
}

void SimulatedCups::setLpFault(CupsModel::LpFault fault, bool hangs) {
  // The fault and the hang are independent: passing false for `hangs` does not remove a hang set
  // earlier.
  cups_.failNextLp(fault);
  if (hangs) hangs_.insert(Tool::lp);
}

void SimulatedCups::hangNext(Tool tool) { hangs_.insert(hangingKind(tool)); }

void SimulatedCups::cancelSomeJob() {
  const QStringList open = cups_.notCompleted();
  if (open.isEmpty() || down_) return;
  // Drawn only when there is a job to choose, so a call with nothing open leaves the random stream
  // where it was. Waiting jobs can be hit as well as the one printing.
  const std::size_t chosen = std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(random_);
  end(open.at(static_cast<qsizetype>(chosen)), State::cancelled, "cancelled by the user");
}

void SimulatedCups::failPrinting() {
  const Job* printing = processing();
  if (!printing) return;
  const QString id = printing->id;
  switch (ways_.errorPolicy) {
    case ErrorPolicy::abortJob:
      return end(id, State::aborted, "aborted by the backend");
    case ErrorPolicy::stopPrinter:
      reach_("the stop-printer policy puts a begun job back");
      putBack(id, "goes back to pending: the backend failed and the queue stops");
      // Nothing new may begin until setPaused(false), so this case does not move the printer on.
      paused_ = true;
      cups_.disable(kQueue);
      return;
    case ErrorPolicy::retryJob:
      reach_("the retry-job policy holds a begun job");
      putBack(id, "is held to be retried: the backend failed");
      // Set before advanceTo(), or the printer would take the same job straight back. A failure at
      // 100 keeps it waiting until 130, while other jobs may print.
      work_.at(id).heldUntil = now_ + kRetryInterval;
      return advanceTo(now_);
  }
}

void SimulatedCups::completeWithErrors() {
  const Job* printing = processing();
  if (!printing) return;
  const QString id = printing->id;
  reach_("a job completed with errors");
  // Must come before end(), which may forget the job at once and move its entry to purged_; at()
  // would then throw and the checks would take the copy for a clean one.
  work_.at(id).withErrors = true;
  end(id, State::completed, "completed with errors");
}

void SimulatedCups::hurry(double seconds) {
  const Job* printing = processing();
  if (!printing) return;
  Work& work = work_.at(printing->id);
  // Only ever shortens: with 20 seconds left, hurry(3) leaves 3, but a job with 2 left keeps its
  // 2. The job ends at a later advanceTo().
  work.left = std::min(work.left, seconds);
  reach_("a stop while the printer frees itself for a waiting job");
}

void SimulatedCups::putBack(const QString& id, const char* why) {
  cups_.putBack(id);
  Work& work = work_.at(id);
  // All progress is lost, but startedAt stays, so the job still counts as having begun.
  work.left = work.length;
  trace_(QString("cups: %1 %2").arg(id, why));
}

void SimulatedCups::purgeSomeJob() {
  const std::vector<Job>& jobs = cups_.jobs();
  const auto ended = std::find_if(jobs.begin(), jobs.end(), [this](const Job& job) {
    const std::optional<double>& endedAt = work_.at(job.id).endedAt;
    // Jobs that have not ended have no endedAt and are never chosen. One that ended at 50 can go
    // only after 350.
    return endedAt && now_ - *endedAt > kForgottenAfter;
  });
  if (ended == jobs.end()) return;
  forget(ended->id, "purged from the history");
}

void SimulatedCups::setDown(bool down) {
  // Repeating the current state does nothing, so the history is lost once per restart and not once
  // per call.
  if (down == down_) return;
  if (down) {
    if (const Job* printing = processing()) putBack(printing->id, "stops with cupsd, to print again from page one");
    down_ = true;
    trace_("cups: cupsd stops");
    return;
  }
  restart();
}

void SimulatedCups::restart() {
  down_ = false;
  trace_("cups: cupsd is back");
  if (ways_.losesHistoryOnRestart) {
    // The ids are collected first because forget() removes entries from the list being walked.
    // Jobs that have not ended survive the restart.
    for (const QString& id : [this] {
           QStringList ended;
           for (const Job& job : cups_.jobs()) {
             if (CupsModel::hasEnded(job.state)) ended.append(job.id);
           }
           return ended;
         }()) {
      forget(id, "lost with the history at the restart");
    }
    // Numbering starts over only with an empty queue: otherwise a new job could get the id of one
    // still waiting, and work_ is keyed by id.
    if (cups_.jobs().empty()) {
      reach_("job ids start at 1 again");
      cups_.numberJobsFrom(1);
    }
  }
  advanceTo(now_);
}

bool SimulatedCups::hasWaitingServiceJob() const {
  const std::vector<Job>& jobs = cups_.jobs();
  return std::any_of(jobs.begin(), jobs.end(), [this](const Job& job) {
    // `begun` rules out a job that was put back to pending after it had started printing.
    return work_.at(job.id).serviceJob != kForeign && job.state == State::pending && !job.begun;
  });
}

QStringList SimulatedCups::waitingCopiesOf(int life, const std::function<bool(qint64 serviceJob)>& counts) const {
  QStringList ids;
  for (const Job& job : cups_.jobs()) {
    const Work& work = work_.at(job.id);
    // Copies queued by an earlier start of the agent are left out, even when they wait for the
    // same service job.
    if (work.serviceJob != kForeign && work.life == life && job.state == State::pending && !job.begun &&
        counts(work.serviceJob)) {
      ids.append(job.id);
    }
  }
  return ids;
}

bool SimulatedCups::printedACopyOf(qint64 serviceJob) const {
  bool printed = false;
  forEachCopy(serviceJob, [&](const Job& copy, const Work& work) {
    // One clean completion is enough, whatever became of the other copies; a copy completed with
    // errors does not count.
    printed = printed || (copy.state == State::completed && !work.withErrors);
  });
  return printed;
}

std::optional<QString> SimulatedCups::begunCopyOf(qint64 serviceJob) const {
  std::optional<QString> found;
  forEachCopy(serviceJob, [&](const Job& copy, const Work& work) {
    // Keeps the first begun copy visited, so a forgotten one is named before one still in CUPS.
    // The state shown is its latest, not the one at the time it began.
    if (work.startedAt && !found) {
      found =
          QString("%1 began at %2 (%3)").arg(copy.id).arg(*work.startedAt - start_, 0, 'f', 2).arg(nameOf(copy.state));
    }
  });
  return found;
}

void SimulatedCups::forEachCopy(qint64 serviceJob, const std::function<void(const Job&, const Work&)>& visit) const {
  // A job is in purged_ or in the model, as forget() moves it from one to the other, so no copy is
  // visited twice. `visit` must not add or forget jobs during the walk.
  for (const auto& [job, work] : purged_) {
    if (work.serviceJob == serviceJob) visit(job, work);
  }
  for (const Job& job : cups_.jobs()) {
    const Work& work = work_.at(job.id);
    if (work.serviceJob == serviceJob) visit(job, work);
  }
}

void SimulatedCups::end(const QString& id, State state, const char* how) {
  cups_.end(id, state);
  // Recorded before the job can be forgotten below, because forget() copies the entry as it stands
  // and then erases it.
  work_.at(id).endedAt = now_;
  trace_(QString("cups: %1 %2 (%3)").arg(id, how, nameOf(state)));
  if (ways_.history == History::forgottenAtOnce) forget(id, "not kept (PreserveJobHistory No)");
  advanceTo(now_);
}

// What reached paper stays known to the model for the checks.
void SimulatedCups::forget(const QString& id, const char* why) {
  const Job* job = cups_.find(id);
  const Work& work = work_.at(id);
  if (work.serviceJob != kForeign) reach_("CUPS forgot a job of the service");
  // Both are copied before the erasures that follow, since `job` and `work` refer to the very
  // entries about to go.
  purged_.emplace_back(*job, work);
  work_.erase(id);
  cups_.forget(id);
  trace_(QString("cups: %1 %2").arg(id, why));
}

}  // namespace sendora::simulation
