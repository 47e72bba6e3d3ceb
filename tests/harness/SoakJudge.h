#pragma once

#include <sys/types.h>

#include <QJsonObject>
#include <QString>
#include <ostream>
#include <utility>

namespace sendora::harness {

// What scripts/soak judges its run by: the jobs' ends in the service's
// state, CUPS's jobs on the soak's queue, the agent's ledger and the agent's
// resources in /proc. The script drives the run; this says whether it held.
class SoakJudge {
 public:
  // The agent at rest: open descriptors, threads, child processes,
  // temporary documents and resident memory.
  struct Resources {
    int descriptors = 0;
    int threads = 0;
    int children = 0;
    int documents = 0;
    qint64 residentKib = 0;
  };

  // What the script knows of its run.
  struct Run {
    QString queue;
    int submitted = 0;
    QString seed;
    int faultRate = 0;
    int faults = 0;
    // "kind count, kind count"
    QString faultKinds;
    int revocations = 0;
    int elapsedSeconds = 0;
    Resources start;
    Resources end;
  };

  // Jobs ended (a final report, or cut off by a revocation of their device)
  // and jobs of `deviceId` not yet handed out.
  static std::pair<int, int> jobCounts(const QJsonObject& state, const QString& deviceId);
  // The least of each count over three seconds, so that a discovery command
  // of the printers loop running at that moment is not taken for a leak;
  // the last resident memory. Documents are counted under `runtime`.
  static Resources atRest(pid_t agent, const QString& runtime);
  // The highest job id CUPS remembers on `queue`; 0 when none.
  static int lastCupsJob(const QString& queue);
  // Adds to `folder` the jobs after `firstJob` that CUPS has ended on
  // `queue`, and the entries of the ledger at `ledger`: CUPS forgets the
  // oldest jobs once it holds 500, and the ledger keeps the newest 500, so
  // the script gathers them while the run goes on.
  static void collect(const QString& queue, int firstJob, const QString& ledger, const QString& folder);
  // Prints the table of checks; the number of checks that failed.
  static int judge(const QJsonObject& state, const Run& run, const QString& folder, std::ostream& out);

  static Resources resourcesFromText(const QString& text);
  static QString resourcesText(const Resources& resources);
};

}  // namespace sendora::harness
