#include "harness/TestQueue.h"

#include <cups/cups.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <map>

#include "harness/CupsProbe.h"

namespace sendora::harness {
namespace {

std::atomic<int> made{0};

// CUPS finishes a driverless queue a moment after lpadmin has returned, and
// may then enable it and take jobs again: a queue disabled or refusing jobs
// in that moment is made so again until the moment has passed.
constexpr qint64 kSettlingMs = 2'000;
constexpr unsigned long kPollMs = 100;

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

}  // namespace

TestQueue::TestQueue(const QString& prefix, const QString& device, Driver driver)
    : name_(QString("%1-%2-%3").arg(prefix).arg(::getpid()).arg(made++)) {
  made_.start();
  ready_ = CupsProbe::run("lpadmin", {"-p", name_, "-E", "-v", device, "-m", modelOf(driver)}) && acceptJobs(true);
}

TestQueue::~TestQueue() { CupsProbe::run("lpadmin", {"-x", name_}); }

bool TestQueue::acceptJobs(bool accept) const {
  if (accept) return CupsProbe::run("cupsaccept", {name_}).has_value();
  return setLasting("cupsreject", " not accepting ", {"-a", name_});
}

bool TestQueue::enable(bool enabled) const {
  if (enabled) return CupsProbe::run("cupsenable", {name_}).has_value();
  return setLasting("cupsdisable", " disabled ", {"-p", name_});
}

bool TestQueue::setLasting(const char* program, const char* holdsWhenListed, const QStringList& listing) const {
  const auto holds = [&] { return CupsProbe::run("lpstat", listing).value_or(QString()).contains(holdsWhenListed); };
  if (!CupsProbe::run(program, {name_})) return false;
  while (made_.elapsed() < kSettlingMs) {
    QThread::msleep(kPollMs);
    if (!holds() && !CupsProbe::run(program, {name_})) return false;
  }
  return holds();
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
