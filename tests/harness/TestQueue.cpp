/*
 * Manages a print queue through the CUPS commands; a step counts as done only when its command
 * exits normally with 0 within 30 seconds.
 */
#include "harness/TestQueue.h"

#include <unistd.h>

#include <QProcess>
#include <atomic>

namespace sendora::harness {
namespace {

constexpr int kCommandMs = 30000;

// Keeps names apart within one process: prefix "q" in process 42 gives "q-42-0", then "q-42-1".
std::atomic<int> made{0};

}  // namespace

TestQueue::TestQueue(const QString& prefix, const QString& device)
    : name_(QString("%1-%2-%3").arg(prefix).arg(::getpid()).arg(made++)) {
  // The queue must exist before cupsaccept can name it.
  ready_ = run("lpadmin", {"-p", name_, "-E", "-v", device, "-m", "raw"}) && acceptJobs(true);
}

TestQueue::~TestQueue() { run("lpadmin", {"-x", name_}); }

bool TestQueue::acceptJobs(bool accept) const { return run(accept ? "cupsaccept" : "cupsreject", {name_}); }

bool TestQueue::print(const QString& file) const { return run("lp", {"-d", name_, file}); }

bool TestQueue::run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(kCommandMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace sendora::harness
