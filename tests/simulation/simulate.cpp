// Searches the agent's world for schedules that break its promises:
//   sendora-simulate --seed N        replays seed N and prints its trace
//   sendora-simulate [--seconds S]   runs fresh seeds for S seconds (60 by default)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <chrono>
#include <cstdint>
#include <random>

#include "simulation/Simulation.h"

namespace {

constexpr auto kUsage = "usage: sendora-simulate [--seed N | --seconds S]\n";
constexpr double kDefaultSeconds = 60;

// The exit status carries the verdict for scripts: 0 when the seed kept its promises, 1 when one
// was broken. The trace is printed in either case.
int replay(std::uint64_t seed, QTextStream& out) {
  const sendora::simulation::Outcome outcome = sendora::simulation::simulate(seed);
  out << outcome.report() << "the whole trace:\n  " << outcome.trace.join("\n  ") << "\n";
  return outcome.passed() ? 0 : 1;
}

int search(double seconds, QTextStream& out) {
  std::random_device entropy;
  // Two 32-bit draws fill the upper and lower halves. The cast must come before the shift, since
  // shifting a 32-bit value by 32 is undefined.
  std::uint64_t seed = (static_cast<std::uint64_t>(entropy()) << 32) | entropy();
  QElapsedTimer timer;
  timer.start();
  int runs = 0;
  // The time is looked at only between runs, so a simulation under way finishes and the search can
  // overrun its seconds.
  while (timer.elapsed() < seconds * 1000) {
    const sendora::simulation::Outcome outcome = sendora::simulation::simulate(seed++);
    ++runs;
    if (!outcome.passed()) {
      out << runs << " schedules run; the first failure, replay it with scripts/simulate --seed " << outcome.seed
          << ":\n"
          << outcome.report();
      return 1;
    }
    if (runs % 100 == 0) out << runs << " schedules run, all promises kept so far" << Qt::endl;
  }
  // The seed already stands one past the last run: three runs from 500 leave it at 503, and 503 -
  // 3 names the first.
  out << runs << " schedules run, from seed " << (seed - runs) << "; all promises kept\n";
  return 0;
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
  } else if (arguments.isEmpty() || (arguments.size() == 2 && arguments.front() == "--seconds")) {
    const double seconds = arguments.isEmpty() ? kDefaultSeconds : arguments.back().toDouble(&valid);
    // Zero, a negative number and nan fail this comparison, so they end at the usage text and
    // status 2, as text that is no number does.
    if (valid && seconds > 0) return search(seconds, out);
  }
  QTextStream(stderr) << kUsage;
  return 2;
}
