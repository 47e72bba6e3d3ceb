/*
 * Decides whether a long print run held, from the service's JSON state, CUPS, the agent's ledger
 * and the agent's resources. During the run, collect gathers CUPS jobs and ledger entries into two
 * text files in a folder; judge later reads them back from the same folder, so collect has to come
 * first. Resources are sampled by atRest, can travel as one line of text, and reach judge as the
 * start and end of its Run. Nothing but those two files is kept between calls.
 */
#include "harness/SoakJudge.h"

#include <cups/cups.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <algorithm>

#include "harness/ProcessProbe.h"

namespace sendora::harness {
namespace {

// Begins with a slash because it is appended straight to the folder's path.
constexpr auto kCupsJobs = "/cups.csv";
constexpr auto kLedgerEntries = "/ledger.txt";
constexpr auto kDocument = "document.pdf";
// One sample at once and 14 more after a pause each: 14 × 200 ms, or 2.8 s, plus the time the
// sampling takes.
constexpr int kRestSamples = 15;
constexpr int kRestPauseMs = 200;
constexpr int kCheckWidth = 52;
constexpr int kResultWidth = 16;
constexpr int kMostRssGrowthPercent = 5;
constexpr auto kPassed = "✓";
constexpr auto kFailed = "✗";

// Any other state, including the empty one of a job without reports, means the job has not ended
// by itself.
bool isFinal(const QString& state) { return state == "done" || state == "failed"; }

// The state of the job's last report; empty before its first.
QString lastReport(const QJsonObject& job) {
  const QJsonArray statuses = job.value("statuses").toArray();
  return statuses.isEmpty() ? QString() : statuses.last().toObject().value("state").toString();
}

QSet<QString> revokedDevices(const QJsonObject& state) {
  QSet<QString> revoked;
  for (const QJsonValue& device : state.value("devices").toArray()) {
    if (device.toObject().value("revoked").toBool()) revoked.insert(device.toObject().value("deviceId").toString());
  }
  return revoked;
}

// A missing file reads as no lines, which lets the first merge start from nothing.
QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Keeps the lines of `path` and `more`, each once and sorted.
void merge(const QString& path, const QStringList& more) {
  // The old lines have to be read before the file is opened for writing, which empties it.
  QStringList lines = readLines(path) + more;
  lines.sort();
  // Only identical lines collapse. A ledger job seen before and after its hand-over keeps both "7
  // false" and "7 true"; judge counts the second alone.
  lines.removeDuplicates();
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  for (const QString& line : lines) file.write((line + '\n').toUtf8());
}

QString cupsStateName(ipp_jstate_t state) {
  switch (state) {
    case IPP_JSTATE_COMPLETED:
      return "completed";
    case IPP_JSTATE_CANCELED:
      return "canceled";
    case IPP_JSTATE_ABORTED:
      return "aborted";
    // Pending, held and printing jobs get an empty name, by which endedCupsJobs leaves them out; a
    // later collect can pick them up once they have ended.
    default:
      return {};
  }
}

// "id,state" of each job CUPS has ended on the queue after `firstJob`. Job
// names are private to their owner; the ids and states are not.
QStringList endedCupsJobs(const QString& queue, int firstJob) {
  cups_job_t* jobs = nullptr;
  // The 0 asks for the jobs of all users, and CUPS_WHICHJOBS_ALL includes the ended ones. On
  // failure the count is -1, so the loop does not run and the list stays empty.
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
  QStringList ended;
  for (int at = 0; at < count; ++at) {
    const QString state = cupsStateName(jobs[at].state);
    if (jobs[at].id > firstJob && !state.isEmpty()) ended.append(QString("%1,%2").arg(jobs[at].id).arg(state));
  }
  cupsFreeJobs(count, jobs);
  return ended;
}

// "jobID submitted" of each ledger entry.
QStringList ledgerEntries(const QString& ledger) {
  QFile file(ledger);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList entries;
  // Text that is not a JSON array gives an empty array, hence no entries.
  for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array()) {
    const QJsonObject object = entry.toObject();
    // Going through a variant gives the same text whether jobID is stored as a number or as a
    // string.
    entries.append(QString("%1 %2").arg(object.value("jobID").toVariant().toString(),
                                        object.value("submitted").toBool() ? "true" : "false"));
  }
  return entries;
}

SoakJudge::Resources sample(pid_t agent, const QString& runtime) {
  int documents = 0;
  // Counts files with exactly this name at any depth below `runtime`, hidden ones included.
  QDirIterator files(runtime, {kDocument}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    files.next();
    ++documents;
  }
  // The values follow the order of the fields in Resources.
  return {ProcessProbe::openDescriptors(agent), ProcessProbe::threads(agent),
          static_cast<int>(ProcessProbe::children(agent).size()), documents, ProcessProbe::residentKib(agent)};
}

// One row of the table: padded by characters, not bytes (the arrows).
class Table {
 public:
  // Keeps a reference, so the stream has to outlive the table.
  explicit Table(std::ostream& out) : out_(out) {}

  void row(const QString& check, const QString& result, bool passed) {
    if (!passed) ++failures_;
    // An arrow is one character but three bytes in UTF-8, so padding the encoded text would shift
    // the columns. A text wider than its column is printed whole, without padding.
    const QString line = check + QString(std::max<qsizetype>(0, kCheckWidth - check.size()), ' ') +
                         QString(std::max<qsizetype>(0, kResultWidth - result.size()), ' ') + result + "  " +
                         (passed ? kPassed : kFailed);
    out_ << line.toStdString() << '\n';
  }

  // `allowed` is the highest end value that still passes; a fall passes as well.
  void resource(const QString& name, qint64 start, qint64 end, qint64 allowed) {
    row(name + " (start → end)", QString("%1 → %2").arg(start).arg(end), end <= allowed);
  }

  int failures() const { return failures_; }

 private:
  std::ostream& out_;
  int failures_ = 0;
};

}  // namespace

// The two counts are independent: an undelivered job of a revoked `deviceId` is in both, and a
// delivered one still printing on a valid device is in neither.
std::pair<int, int> SoakJudge::jobCounts(const QJsonObject& state, const QString& deviceId) {
  const QSet<QString> revoked = revokedDevices(state);
  int ended = 0;
  int waiting = 0;
  for (const QJsonValue& value : state.value("jobs").toArray()) {
    const QJsonObject job = value.toObject();
    if (isFinal(lastReport(job)) || revoked.contains(job.value("deviceId").toString())) ++ended;
    // A job without a "delivered" field counts as waiting, since the missing value reads as false.
    if (job.value("deviceId").toString() == deviceId && !job.value("delivered").toBool()) ++waiting;
  }
  return {ended, waiting};
}

// Blocks the calling thread until the last sample is taken.
SoakJudge::Resources SoakJudge::atRest(pid_t agent, const QString& runtime) {
  Resources least = sample(agent, runtime);
  for (int at = 1; at < kRestSamples; ++at) {
    QThread::msleep(kRestPauseMs);
    const Resources now = sample(agent, runtime);
    // Each count is lowered on its own, so the result may mix samples: 20 descriptors with 6
    // threads, then 21 with 5, gives 20 and 5.
    least = {std::min(least.descriptors, now.descriptors), std::min(least.threads, now.threads),
             std::min(least.children, now.children), std::min(least.documents, now.documents), now.residentKib};
  }
  return least;
}

// Given to collect as `firstJob`, the result shuts out the jobs already there, since only higher
// ids are taken.
int SoakJudge::lastCupsJob(const QString& queue) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
  int last = 0;
  for (int at = 0; at < count; ++at) last = std::max(last, jobs[at].id);
  cupsFreeJobs(count, jobs);
  return last;
}

// May be called as often as needed, as merge drops what an earlier call already stored. The folder
// has to exist, because opening a file does not create it.
void SoakJudge::collect(const QString& queue, int firstJob, const QString& ledger, const QString& folder) {
  merge(folder + kCupsJobs, endedCupsJobs(queue, firstJob));
  merge(folder + kLedgerEntries, ledgerEntries(ledger));
}

int SoakJudge::judge(const QJsonObject& state, const Run& run, const QString& folder, std::ostream& out) {
  const QSet<QString> revoked = revokedDevices(state);
  int done = 0;
  int failed = 0;
  int cut = 0;
  for (const QJsonValue& value : state.value("jobs").toArray()) {
    const QString last = lastReport(value.toObject());
    if (last == "done") ++done;
    if (last == "failed") ++failed;
    // Only jobs without a final report count as cut, so no job falls under two of the three ends.
    if (!isFinal(last) && revoked.contains(value.toObject().value("deviceId").toString())) ++cut;
  }
  // Also covers submitted jobs that the service's state does not list. More ends than submissions
  // make it negative, which fails the check for 0 as well.
  const int unended = run.submitted - done - failed - cut;

  // CUPS hides job names from other requests than the owner's, so jobs are
  // compared by number: no more completed CUPS jobs than jobs the ledger says
  // it handed over (a job printed twice would add one), no more of those than
  // CUPS jobs (a job withdrawn before it printed leaves the ledger, so it may
  // count in CUPS only), and a completed CUPS job behind each job reported done.
  const QStringList cupsJobs = readLines(folder + kCupsJobs);
  // The file holds ended jobs only, so what is not completed was canceled or aborted.
  const auto handed = static_cast<int>(cupsJobs.size());
  const auto completed = static_cast<int>(cupsJobs.filter(QRegularExpression(",completed$")).size());
  // A set, so a job's several ledger lines count once.
  QSet<QString> handedOver;
  for (const QString& entry : readLines(folder + kLedgerEntries)) {
    if (entry.section(' ', 1) == "true") handedOver.insert(entry.section(' ', 0, 0));
  }
  const auto inLedger = static_cast<int>(handedOver.size());

  // Tenths of a second in whole numbers, rounded to the nearest: 200 s for 3 jobs is (2000 + 1) /
  // 3 = 667, printed as 66.7. Without jobs it is 0, which avoids dividing by zero.
  const int perJobTenths = run.submitted > 0 ? (run.elapsedSeconds * 10 + run.submitted / 2) / run.submitted : 0;
  out << QString("\nSoak of %1 jobs on %2: seed %3, fault rate %4 %, %5 faults (%6),\n")
             .arg(run.submitted)
             .arg(run.queue, run.seed)
             .arg(run.faultRate)
             .arg(run.faults)
             .arg(run.faultKinds)
             .toStdString();
  out << QString("revocations %1, %2m%3s in all, %4.%5 s per job.\n\n")
             .arg(run.revocations)
             .arg(run.elapsedSeconds / 60)
             .arg(run.elapsedSeconds % 60)
             .arg(perJobTenths / 10)
             .arg(perJobTenths % 10)
             .toStdString();
  out << QString("Check").leftJustified(kCheckWidth).toStdString()
      << QString("Result").rightJustified(kResultWidth).toStdString() << '\n';

  Table table(out);
  // Rows given a fixed true only inform and cannot add to the failures.
  table.row("jobs with a final report: done", QString::number(done), true);
  table.row("jobs with a final report: failed (refused)", QString::number(failed), true);
  table.row("jobs cut off by a revocation of their device", QString::number(cut), true);
  table.row("jobs without an end", QString::number(unended), unended == 0);
  table.row("jobs CUPS took on " + run.queue + ": completed", QString::number(completed), true);
  table.row("jobs CUPS took on " + run.queue + ": canceled or aborted", QString::number(handed - completed), true);
  // With 2 completed, 1 in the ledger and 2 ended, the left side fails; with 1, 2 and 1 the right
  // side does.
  table.row("CUPS jobs completed ≤ ledger jobs ≤ CUPS jobs",
            QString("%1 ≤ %2 ≤ %3").arg(completed).arg(inLedger).arg(handed),
            completed <= inLedger && inLedger <= handed);
  // Catches what the row above lets through: with both files empty, 0 ≤ 0 ≤ 0 holds, yet a job
  // reported done has no print behind it.
  table.row("jobs reported done against CUPS jobs completed", QString("%1 / %2").arg(done).arg(completed),
            done <= completed);
  const Resources& start = run.start;
  const Resources& end = run.end;
  // The start value is also the limit, so a single descriptor more fails; only the memory row
  // below has room to grow.
  table.resource("open file descriptors", start.descriptors, end.descriptors, start.descriptors);
  table.resource("threads", start.threads, end.threads, start.threads);
  table.resource("child processes", start.children, end.children, start.children);
  table.resource("temporary documents", start.documents, end.documents, start.documents);
  // Multiplied before dividing to keep whole-number precision: from 1000 KiB, 1050 passes and 1051
  // fails.
  table.resource("RSS in KiB (at most 5 % more)", start.residentKib, end.residentKib,
                 start.residentKib * (100 + kMostRssGrowthPercent) / 100);
  out << '\n'
      << (table.failures() == 0 ? QString("Every check passed.") : QString("%1 checks failed.").arg(table.failures()))
             .toStdString()
      << '\n';
  return table.failures();
}

// Reads the fields in the order resourcesText writes them, so the two have to change together.
// Missing or unreadable fields become 0, and extra white space, such as a final newline, is
// ignored.
SoakJudge::Resources SoakJudge::resourcesFromText(const QString& text) {
  const QStringList fields = text.simplified().split(' ');
  return {fields.value(0).toInt(), fields.value(1).toInt(), fields.value(2).toInt(), fields.value(3).toInt(),
          fields.value(4).toLongLong()};
}

QString SoakJudge::resourcesText(const Resources& resources) {
  return QString("%1 %2 %3 %4 %5")
      .arg(resources.descriptors)
      .arg(resources.threads)
      .arg(resources.children)
      .arg(resources.documents)
      .arg(resources.residentKib);
}

}  // namespace sendora::harness
