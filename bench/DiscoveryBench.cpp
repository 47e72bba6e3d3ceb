// Parsing the status commands' output of print servers of growing size: the
// printers loop does this every five seconds, so its cost must grow no
// faster than the number of queues.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

#include "BenchTable.h"
#include "LpstatOutputs.h"
#include "printing/PrinterParsing.h"

namespace sendora::bench {
namespace {

constexpr std::array kQueueCounts{10, 1'000, 10'000};
constexpr double kMostMicrosecondsPerQueue = 2;
// From 1,000 to 10,000 queues, strictly linear work grows 10 times; the limit leaves a tenth more
// for noise.
constexpr double kMostGrowth = 11;

void Parse(benchmark::State& state) {
  // Built before the timed loop, so that making the text does not count as parsing.
  const LpstatOutputs outputs = LpstatOutputs::forQueues(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        printerparsing::parse(outputs.queues, outputs.defaultOutput, outputs.details, outputs.devices));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Registers the names "Parse/10", "Parse/1000" and "Parse/10000", which printFigures puts together
// again from the same array.
BENCHMARK(Parse)->Arg(kQueueCounts[0])->Arg(kQueueCounts[1])->Arg(kQueueCounts[2])->Unit(benchmark::kMillisecond);

void printFigures(const CollectingReporter& results) {
  std::array<double, kQueueCounts.size()> seconds{};
  for (std::size_t at = 0; at < kQueueCounts.size(); ++at) {
    const auto measured = results.cpuSeconds("Parse/" + std::to_string(kQueueCounts[at]));
    // Both rows need the three times, so a filter that leaves one count out suppresses them both.
    if (!measured) return;
    seconds[at] = *measured;
  }
  std::string perQueue;
  double worst = 0;
  for (std::size_t at = 0; at < kQueueCounts.size(); ++at) {
    // For example, 0.005 s for 10,000 queues is 5,000 µs, or 0.5 µs per queue. The slowest of the
    // counts is held against the goal.
    const double microseconds = seconds[at] * 1e6 / kQueueCounts[at];
    worst = std::max(worst, microseconds);
    perQueue += (perQueue.empty() ? "" : " / ") + fixed(microseconds, 2);
  }
  printRow({"Discovery parse per queue (10 / 1,000 / 10,000 queues)", perQueue + " µs", "", "",
            "≤ " + fixed(kMostMicrosecondsPerQueue, 0) + " µs", worst <= kMostMicrosecondsPerQueue});
  // Growth skips the smallest count, where fixed costs weigh more than the queues do.
  const double small = seconds[1];
  const double large = seconds[2];
  const double growth = large / small;
  printRow({"Discovery parse growth (10,000 queues against 1,000)", fixed(large * 1e3, 2) + " ms",
            fixed(small * 1e3, 2) + " ms", fixed(growth, 1), "≤ " + fixed(kMostGrowth, 0), growth <= kMostGrowth});
}

}  // namespace
}  // namespace sendora::bench

int main(int argc, char** argv) {
  sendora::bench::CollectingReporter results;
  sendora::bench::runBenchmarks(argc, argv, results);
  sendora::bench::printFigures(results);
  return 0;
}
