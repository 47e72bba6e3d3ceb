#include "harness/TestQueue.h"

#include <cups/cups.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <map>

#include "harness/CupsProbe.h"

namespace sendora::harness {
namespace {

// What CUPS calls the model of a queue without a driver.
constexpr auto kNoDriver = "Local Raw Printer";
constexpr int kDriverPatienceMs = 30'000;
constexpr int kPollMs = 20;

// Keeps names apart within one process: prefix "q" in process 42 gives "q-42-0", then "q-42-1".
std::atomic<int> made{0};

// lpadmin's -m.
const char* modelOf(TestQueue::Driver driver) {
  switch (driver) {
    case TestQueue::Driver::raw:
      return "raw";
    case TestQueue::Driver::everywhere:
      return "everywhere";
  }
  return "raw";
}

// cupsd answers lpadmin -m everywhere at once and makes the driver after,
// on a thread of its own, from the printer's answer; until then the queue
// is a raw one, and a job that starts meanwhile goes to the printer as it
// came, past the driver's filters (or finds no filter and is aborted). The
// driver's model shows once its PPD is loaded; the formats the queue takes
// are listed again only once its filters are in.
bool hasDriver(const QString& queue) {
  const std::optional<CupsProbe::Queue> record = CupsProbe::queue(queue);
  return record && record->model != kNoDriver && !record->formats.isEmpty();
}

bool awaitDriver(const QString& queue) {
  const QDeadlineTimer deadline(kDriverPatienceMs);
  while (!hasDriver(queue)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(kPollMs);
  }
  return true;
}

}  // namespace

TestQueue::TestQueue(const QString& prefix, const QString& device, Driver driver)
    : name_(QString("%1-%2-%3").arg(prefix).arg(::getpid()).arg(made++)) {
  ready_ = CupsProbe::run("lpadmin", {"-p", name_, "-E", "-v", device, "-m", modelOf(driver)}) &&
           (driver == Driver::raw || awaitDriver(name_)) && acceptJobs(true);
}

TestQueue::~TestQueue() { CupsProbe::run("lpadmin", {"-x", name_}); }

bool TestQueue::acceptJobs(bool accept) const {
  return CupsProbe::run(accept ? "cupsaccept" : "cupsreject", {name_}).has_value();
}

bool TestQueue::enable(bool enabled) const {
  return CupsProbe::run(enabled ? "cupsenable" : "cupsdisable", {name_}).has_value();
}

bool TestQueue::describe(const QString& description) const {
  return CupsProbe::run("lpadmin", {"-p", name_, "-D", description}).has_value();
}

std::optional<int> TestQueue::print(const QString& file, int copies) const {
  const std::optional<QString> queued = CupsProbe::run("lp", {"-d", name_, "-n", QString::number(copies), file});
  // "request id is <queue>-<number> (1 file(s))"
  const QRegularExpressionMatch id =
      QRegularExpression(QString(R"(request id is %1-(\d+) )").arg(QRegularExpression::escape(name_)))
          .match(queued.value_or(QString()));
  if (!id.hasMatch()) return std::nullopt;
  return id.captured(1).toInt();
}

QStringList TestQueue::jobTitles() const {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name_.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
  std::map<int, QString> byId;
  for (int at = 0; at < count; ++at) byId.emplace(jobs[at].id, QString::fromUtf8(jobs[at].title));
  cupsFreeJobs(count, jobs);
  QStringList titles;
  for (const auto& [id, title] : byId) titles.append(title);
  return titles;
}

}  // namespace sendora::harness
