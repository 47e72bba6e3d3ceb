/*
 * Samples the command lines of this process's children on a background thread and gathers the
 * distinct ones in a list guarded by a mutex, of which callers get a copy.
 */
#include "harness/ChildWatch.h"

#include <unistd.h>

#include <chrono>

#include "harness/ProcessProbe.h"

namespace sendora::harness {
namespace {

// Short beside the time lp takes to hand a document to cupsd.
constexpr std::chrono::microseconds kPollInterval{200};

}  // namespace

ChildWatch::ChildWatch()
    : thread_([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
          look();
          std::this_thread::sleep_for(kPollInterval);
        }
      }) {}

QList<ChildWatch::CommandLine> ChildWatch::seen() const {
  const std::lock_guard lock(mutex_);
  return seen_;
}

void ChildWatch::look() {
  for (const pid_t child : ProcessProbe::children(getpid())) {
    const CommandLine line = ProcessProbe::commandLine(child);
    // Locked only after the child has been probed, so seen() waits for no more than the list
    // update.
    const std::lock_guard lock(mutex_);
    if (!line.isEmpty() && !seen_.contains(line)) seen_.append(line);
  }
}

}  // namespace sendora::harness
