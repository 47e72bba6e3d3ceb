#include "harness/TestQueue.h"

#include <cups/cups.h>
#include <unistd.h>

#include <QProcess>
#include <atomic>
#include <map>

namespace sendora::harness {
namespace {

constexpr int kCommandMs = 30000;

std::atomic<int> made{0};

}  // namespace

TestQueue::TestQueue(const QString& prefix, const QString& device)
    : name_(QString("%1-%2-%3").arg(prefix).arg(::getpid()).arg(made++)) {
  ready_ = run("lpadmin", {"-p", name_, "-E", "-v", device, "-m", "raw"}) && acceptJobs(true);
}

TestQueue::~TestQueue() { run("lpadmin", {"-x", name_}); }

bool TestQueue::acceptJobs(bool accept) const { return run(accept ? "cupsaccept" : "cupsreject", {name_}); }

bool TestQueue::print(const QString& file) const { return run("lp", {"-d", name_, file}); }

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

bool TestQueue::run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(kCommandMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace sendora::harness
