#include "support/BlockingPool.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace sendora {
namespace {

// Enough for the occasional query; more calls wait their turn.
constexpr int kThreads = 2;

QThreadPool& pool() {
  static QThreadPool threads;
  threads.setMaxThreadCount(kThreads);
  return threads;
}

// Calls not yet begun are dropped: their askers have been stopped by now.
// Those under way end within their own time limits (every libcups request
// has one), so
// the exit waits no longer than one call.
void drain() {
  pool().clear();
  pool().waitForDone();
}

// Post routines run first thing in the application's destructor, while it
// can still take the resumptions that finishing calls post.
void drainBeforeTheApplicationGoes() {
  static const QCoreApplication* registeredFor = nullptr;
  const QCoreApplication* application = QCoreApplication::instance();
  if (application == registeredFor) return;
  registeredFor = application;
  qAddPostRoutine(drain);
}

}  // namespace

void BlockingPool::start(std::function<void()> job) {
  drainBeforeTheApplicationGoes();
  pool().start(std::move(job));
}

}  // namespace sendora
