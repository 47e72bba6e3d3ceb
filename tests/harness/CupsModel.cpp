/*
 * Answers lpstat, lp and cancel command lines from queues and jobs held in memory. A command is
 * sorted into a tool, counted and shown to the hook; then either a failure set for that tool
 * applies, or the arguments go on to the function that changes or prints the model. Tests can also
 * change queues and jobs directly, and since both ways work on the same vectors, a listing shows
 * the state at the moment it is asked for. Calls that change a named queue, or begin, put back or
 * end a job, need it to exist.
 */
#include "harness/CupsModel.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <utility>

namespace sendora::harness {
namespace {

constexpr auto kLpstat = "/usr/bin/lpstat";
constexpr auto kLp = "/usr/bin/lp";
constexpr auto kCancel = "/usr/bin/cancel";
constexpr auto kQueueOption = "-p";
constexpr auto kJobsOption = "-o";
constexpr auto kOwner = "user";
constexpr int kJobSize = 1024;
constexpr auto kDate = "Mon 01 Jan 2026";
constexpr auto kDisabledMessage = "Paused";
constexpr auto kNotAccepting = "lp: Destination is not accepting jobs.\n";
constexpr auto kNoSuchFile = "lp: No such file or directory\n";
constexpr auto kAlreadyEnded = "cancel: cancel-job failed: job already ended\n";

// The queue named inside an option's own argument ("-pOffice"), as the agent passes it.
QString queueIn(const QString& argument, const char* option) { return argument.mid(QString(option).size()); }

double systemSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

CupsModel::CupsModel(const QStringList& queues, const QString& device) : wallClock(systemSeconds) {
  for (const QString& name : queues) queues_.push_back(Queue{name, device, true, {}, {}});
}

// Compares the full path and the exact shape of the arguments: "lpstat -e" is known, "lpstat -e
// -v" is not. For lp the path alone decides, whatever follows it. The command must hold at least
// the executable.
CupsModel::Tool CupsModel::toolOf(const QStringList& command) {
  const QString& executable = command.front();
  const QStringList arguments = command.mid(1);
  if (executable == kLp) return Tool::lp;
  if (executable == kCancel && arguments.size() == 1) return Tool::cancel;
  if (executable != kLpstat) return Tool::unknown;
  if (arguments == QStringList{"-e"}) return Tool::destinations;
  if (arguments == QStringList{"-d"}) return Tool::defaultDestination;
  if (arguments == QStringList{"-v"}) return Tool::devices;
  if (arguments.size() == 2 && arguments.front() == "-l" && arguments.at(1).startsWith(kQueueOption)) {
    return Tool::status;
  }
  if (arguments.size() == 3 && arguments.front() == "-W" && arguments.at(2).startsWith(kJobsOption)) {
    if (arguments.at(1) == "not-completed") return Tool::notCompletedJobs;
    if (arguments.at(1) == "completed") return Tool::completedJobs;
  }
  return Tool::unknown;
}

bool CupsModel::hasEnded(State state) {
  return state == State::completed || state == State::cancelled || state == State::aborted;
}

CommandResult CupsModel::answer(const QStringList& command) {
  const Tool tool = toolOf(command);
  // Counted before anything can fail, so a tool that cannot start counts too. The hook runs before
  // the failures are looked up, so a fail() or heal() called from it already affects this command.
  ++counts_[tool];
  if (beforeAnswer) beforeAnswer(tool);
  const auto found = failures_.find(tool);
  if (found == failures_.end()) return answerTool(tool, command.mid(1));
  switch (found->second) {
    case Failure::exits:
      break;
    case Failure::exitsAfterActing:
      // The output is dropped but the effects stay: an lp has queued its job by now, though its
      // caller sees only exit 1.
      answerTool(tool, command.mid(1));
      break;
    case Failure::cannotStart:
      throw LaunchError(ENOENT, command.front());
  }
  return {1, {}};
}

CommandResult CupsModel::answerTool(Tool tool, const QStringList& arguments) {
  switch (tool) {
    case Tool::lp:
      return lp(arguments);
    case Tool::cancel:
      return cancel(arguments.front());
    case Tool::unknown:
      return {1, {}};
    case Tool::destinations:
    case Tool::defaultDestination:
    case Tool::devices:
    case Tool::status:
    case Tool::notCompletedJobs:
    case Tool::completedJobs:
      break;
  }
  return answerLpstat(tool, arguments);
}

CommandResult CupsModel::answerLpstat(Tool tool, const QStringList& arguments) const {
  QString output;
  switch (tool) {
    case Tool::destinations:
      for (const Queue& queue : queues_) output += queue.name + "\n";
      break;
    case Tool::defaultDestination:
      // Reads the first queue without a check, so the model needs at least one queue when this is
      // asked.
      output = "system default destination: " + queues_.front().name + "\n";
      break;
    case Tool::devices:
      for (const Queue& queue : queues_) output += "device for " + queue.name + ": " + queue.device + "\n";
      break;
    case Tool::status: {
      // "-p" alone asks for every queue.
      const QString name = queueIn(arguments.at(1), kQueueOption);
      // A name that matches no queue gives empty output, still with exit 0.
      for (const Queue& queue : queues_) {
        if (name.isEmpty() || queue.name == name) output += statusBlock(queue);
      }
      break;
    }
    case Tool::notCompletedJobs:
    case Tool::completedJobs:
      output = jobLines(queueIn(arguments.at(2), kJobsOption), tool == Tool::completedJobs);
      break;
    case Tool::lp:
    case Tool::cancel:
    case Tool::unknown:
      break;
  }
  return {0, output};
}

// lp -d QUEUE -n COPIES [-H indefinite] -t TITLE FILE
CommandResult CupsModel::lp(const QStringList& arguments) {
  // Taken and reset in one step, so a fault serves one lp only, even one that fails for a missing
  // file. An lp stopped earlier by Failure::exits or cannotStart never gets here and leaves the
  // fault set for the next.
  const LpFault fault = std::exchange(lpFault_, LpFault::none);
  const QString file = arguments.back();
  // Recorded ahead of every early return below, so refused and killed runs are listed too. Whether
  // the file exists is noted now, as it may be gone by the time a test looks.
  submissions.append(Submission{file, QFileInfo::exists(file)});
  if (fault == LpFault::refuses) return {1, kNotAccepting};
  if (fault == LpFault::killedBeforeQueuing) return CommandResult{-1, {}, SIGKILL};
  if (!submissions.back().fileExisted) return {1, kNoSuchFile};
  // Without "-H", indexOf gives -1 and the value read is argument 0, here "-d", which is not
  // "indefinite"; the job then counts as not held.
  const bool held = arguments.value(arguments.indexOf("-H") + 1) == "indefinite";
  const QString id =
      print(arguments.value(arguments.indexOf("-d") + 1), arguments.value(arguments.indexOf("-t") + 1), held);
  // A held job stays pending until release() takes it up.
  if (!held) takeUp(id);
  // Killed once the job was queued, before it could print the number.
  if (fault == LpFault::killedAfterQueuing) return CommandResult{-1, {}, SIGKILL};
  if (fault == LpFault::namesNoJob) return {0, {}};
  return {0, "request id is " + id + " (1 file(s))\n"};
}

CommandResult CupsModel::cancel(const QString& id) {
  Job* job = findJob(id);
  // An unknown job and an ended one get the same answer.
  if (!job || hasEnded(job->state)) return {1, kAlreadyEnded};
  if (!ignoresCancel) job->state = State::cancelled;
  return {0, {}};
}

JobHistory::Stage CupsModel::stage(const QString& id) const {
  const Job* job = find(id);
  if (!job) return JobHistory::Stage::unknown;
  switch (job->state) {
    case State::pending:
      // A pending job that has begun is one putBack() returned to the queue; it still counts as
      // printing, because `begun` outlives the change of state. The cancelled and aborted cases
      // below use the same flag to tell whether printing had started.
      return job->begun ? JobHistory::Stage::printing : JobHistory::Stage::waiting;
    case State::processing:
      return JobHistory::Stage::printing;
    case State::completed:
      return JobHistory::Stage::printed;
    case State::cancelled:
      return job->begun ? JobHistory::Stage::cancelledWhilePrinting : JobHistory::Stage::cancelled;
    case State::aborted:
      return job->begun ? JobHistory::Stage::abortedWhilePrinting : JobHistory::Stage::aborted;
  }
  return JobHistory::Stage::unknown;
}

QList<JobHistory::Listed> CupsModel::listed(const QString& queue) const {
  QList<JobHistory::Listed> jobs;
  for (const Job& job : jobs_) {
    if (job.queue == queue) jobs.append(JobHistory::Listed{job.id, job.title, job.created, stage(job.id)});
  }
  return jobs;
}

bool CupsModel::release(const QString& id, const QString& title) {
  ++releases;
  Job* job = findJob(id);
  if (refusesRelease || !job || hasEnded(job->state)) return false;
  // The new title is set before the job is taken up, since taking it up may complete it at once.
  job->title = title;
  job->held = false;
  takeUp(id);
  return true;
}

void CupsModel::takeUp(const QString& id) {
  // A job to be printed at once passes through begin() first, so it ends completed with `begun`
  // set, like one that printed step by step.
  if (newJobs != Queued::waiting) begin(id);
  if (newJobs == Queued::printed) end(id, State::completed);
}

QStringList CupsModel::queues() const {
  QStringList names;
  for (const Queue& queue : queues_) names.append(queue.name);
  return names;
}

void CupsModel::addQueue(const QString& queue, const QString& device) {
  queues_.push_back(Queue{queue, device, true, {}, {}});
}

void CupsModel::disable(const QString& queue) { findQueue(queue)->enabled = false; }

void CupsModel::enable(const QString& queue) { findQueue(queue)->enabled = true; }

void CupsModel::setReasons(const QString& queue, const QStringList& reasons) { findQueue(queue)->reasons = reasons; }

void CupsModel::setPrintedStatus(const QString& queue, const QString& block) {
  findQueue(queue)->printedStatus = block;
}

QString CupsModel::print(const QString& queue, const QString& title, bool held) {
  // One counter numbers the jobs of all queues: after "Office-1" a job on "Lab" becomes "Lab-2".
  // The creation time is cut to whole seconds, so 12.9 is kept as 12.
  jobs_.push_back(Job{QString("%1-%2").arg(queue).arg(nextNumber_++), queue, title, State::pending, false,
                      std::floor(wallClock()), held});
  return jobs_.back().id;
}

// Overwrites the state unchecked, so it is meant for a job that has not ended; an ended one would
// be open again.
void CupsModel::begin(const QString& id) {
  Job* job = findJob(id);
  job->state = State::processing;
  job->begun = true;
}

void CupsModel::putBack(const QString& id) { findJob(id)->state = State::pending; }

void CupsModel::end(const QString& id, State state) {
  Job* job = findJob(id);
  // The first ending stands: completing a job that was cancelled leaves it cancelled.
  if (!hasEnded(job->state)) job->state = state;
}

void CupsModel::finishAll() {
  for (Job& job : jobs_) {
    if (!hasEnded(job.state)) job.state = State::completed;
  }
}

void CupsModel::forget(const QString& id) {
  // The counter is left alone, so a forgotten job's number is not given out again unless
  // numberJobsFrom() sets it back.
  std::erase_if(jobs_, [&](const Job& job) { return job.id == id; });
}

// The pointer aims into the vector: print(), an lp that queues a job, or forget() can invalidate
// it, so look the job up again after those.
const CupsModel::Job* CupsModel::find(const QString& id) const {
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.id == id; });
  return found == jobs_.end() ? nullptr : &*found;
}

QStringList CupsModel::notCompleted() const {
  QStringList ids;
  for (const Job& job : jobs_) {
    if (!hasEnded(job.state)) ids.append(job.id);
  }
  return ids;
}

int CupsModel::count(Tool tool) const {
  const auto counted = counts_.find(tool);
  return counted == counts_.end() ? 0 : counted->second;
}

QString CupsModel::statusBlock(const Queue& queue) const {
  if (!queue.printedStatus.isEmpty()) return queue.printedStatus;
  // A disabled queue "Office" begins "printer Office disabled since Mon -", with "Paused" on a
  // tabbed line of its own, ahead of the reasons.
  QString block = "printer " + queue.name +
                  (queue.enabled ? " is idle.  enabled since Mon\n"
                                 : QString(" disabled since Mon -\n\t") + kDisabledMessage + "\n");
  for (const QString& reason : queue.reasons) block += "\t" + reason + "\n";
  // lpstat's field lines after the description and the location, each led by
  // a tab, end them.
  return block + "\tDescription: " + queue.name + "\n\tAlerts: none\n\tLocation:\n\tConnection: direct\n";
}

// As lpstat -o lays them out; cancelled and aborted jobs are in the completed list too.
QString CupsModel::jobLines(const QString& queue, bool ended) const {
  QString lines;
  for (const Job& job : jobs_) {
    if (job.queue == queue && hasEnded(job.state) == ended) {
      // Negative widths pad on the right: the id fills 23 columns and the owner 13, while the size
      // is right-aligned in 8, as "    1024".
      lines += QString("%1 %2 %3   %4\n").arg(job.id, -23).arg(kOwner, -13).arg(kJobSize, 8).arg(kDate);
    }
  }
  return lines;
}

CupsModel::Queue* CupsModel::findQueue(const QString& name) {
  const auto found =
      std::find_if(queues_.begin(), queues_.end(), [&](const Queue& queue) { return queue.name == name; });
  return found == queues_.end() ? nullptr : &*found;
}

// Shares the search with the const find(). Casting the const away is well defined, as the jobs
// themselves are not const objects.
CupsModel::Job* CupsModel::findJob(const QString& id) { return const_cast<Job*>(std::as_const(*this).find(id)); }

}  // namespace sendora::harness
