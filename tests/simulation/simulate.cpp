// Searches the agent's world for schedules that break its promises:
//   sendora-simulate --seed N        replays seed N and prints its trace
//   sendora-simulate [--seconds S]   runs fresh seeds for S seconds (60 by default)
//   sendora-simulate --seeds N       runs seeds 1 to N and names each that fails, with its first broken promise
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>

#include "simulation/Simulation.h"

namespace {

constexpr auto kUsage = "usage: sendora-simulate [--seed N | --seconds S | --seeds N]\n";
constexpr double kDefaultSeconds = 60;

// The exit status carries the verdict for scripts: 0 when the seed kept its promises, 1 when one
// was broken. The trace is printed in either case.
int replay(std::uint64_t seed, QTextStream& out) {
  const sendora::simulation::Outcome outcome = sendora::simulation::simulate(seed);
  out << outcome.report() << "the whole trace:\n  " << outcome.trace.join("\n  ") << "\n";
  return outcome.passed() ? 0 : 1;
}

// How many of the runs took each rare path: a path no run takes is a part of
// the world the search does not reach.
void tellReach(const std::map<QString, int>& runsReaching, int runs, QTextStream& out) {
  out << "rare paths, by the runs that took them:\n";
  for (const auto& [path, count] : runsReaching) out << "  " << count << " of " << runs << "  " << path << "\n";
}

int search(double seconds, QTextStream& out) {
  std::random_device entropy;
  std::uint64_t seed = (static_cast<std::uint64_t>(entropy()) << 32) | entropy();
  QElapsedTimer timer;
  timer.start();
  int runs = 0;
  std::map<QString, int> runsReaching;
  while (timer.elapsed() < seconds * 1000) {
    const sendora::simulation::Outcome outcome = sendora::simulation::simulate(seed++);
    ++runs;
    for (const auto& [path, times] : outcome.reached) ++runsReaching[path];
    if (!outcome.passed()) {
      tellReach(runsReaching, runs, out);
      out << runs << " schedules run; the first failure, replay it with scripts/simulate --seed " << outcome.seed
          << ":\n"
          << outcome.report();
      return 1;
    }
    if (runs % 100 == 0) out << runs << " schedules run, all promises kept so far" << Qt::endl;
  }
  tellReach(runsReaching, runs, out);
  out << runs << " schedules run, from seed " << (seed - runs) << "; all promises kept\n";
  return 0;
}

int survey(std::uint64_t last, QTextStream& out) {
  int failed = 0;
  std::map<QString, int> runsReaching;
  for (std::uint64_t seed = 1; seed <= last; ++seed) {
    const sendora::simulation::Outcome outcome = sendora::simulation::simulate(seed);
    for (const auto& [path, times] : outcome.reached) ++runsReaching[path];
    if (outcome.passed()) continue;
    ++failed;
    out << "seed " << seed << ": " << outcome.violations.front() << Qt::endl;
  }
  tellReach(runsReaching, static_cast<int>(last), out);
  out << failed << " of " << last << " seeds broke a promise\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  const QStringList arguments = app.arguments().mid(1);
  bool valid = true;
  if (arguments.size() == 2 && arguments.front() == "--seed") {
    const std::uint64_t seed = arguments.back().toULongLong(&valid);
    if (valid) return replay(seed, out);
  } else if (arguments.size() == 2 && arguments.front() == "--seeds") {
    const std::uint64_t last = arguments.back().toULongLong(&valid);
    if (valid && last > 0) return survey(last, out);
  } else if (arguments.isEmpty() || (arguments.size() == 2 && arguments.front() == "--seconds")) {
    const double seconds = arguments.isEmpty() ? kDefaultSeconds : arguments.back().toDouble(&valid);
    if (valid && seconds > 0) return search(seconds, out);
  }
  QTextStream(stderr) << kUsage;
  return 2;
}
