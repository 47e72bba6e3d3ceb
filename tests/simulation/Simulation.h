#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>

namespace sendora::simulation {

// The agent's real loops, job runs, printing logic and ledger on the virtual
// clock, in a world of models (the print system, the service, the disk),
// driven by a schedule drawn from one seed: the same seed replays the same
// run exactly. Faults strike between any two steps: stops, crashes (the
// agent dropped and started again with only what is on disk), unlinks,
// revocations, a full disk, an unreachable service, lost reports, and the
// print system's own turns. The promises are checked after every step.
struct Outcome {
  std::uint64_t seed = 0;
  int steps = 0;
  // Each broken promise, with its evidence.
  QStringList violations;
  // The schedule as it ran, a line per event.
  QStringList trace;
  // How often each rare path was taken.
  std::map<QString, int> reached;

  bool passed() const { return violations.isEmpty(); }
  // The violations and the end of the trace, for a person to read.
  QString report() const;
};

Outcome simulate(std::uint64_t seed);

}  // namespace sendora::simulation
