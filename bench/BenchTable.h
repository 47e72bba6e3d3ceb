#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>

namespace sendora::bench {

// One line of the results table: a figure, what it was measured against in
// the same run, and whether it meets its goal. Reference and ratio stay
// empty for figures whose goal is absolute.
struct Figure {
  std::string name;
  std::string measured;
  std::string reference;
  std::string ratio;
  std::string goal;
  bool met = false;
};

// Writes the figure as one Markdown table row on standard output, which
// scripts/bench gathers from every measuring program. The floor is what the
// libraries alone cost for the same work, where a program measures one.
void printRow(const Figure& figure, const std::string& floor = "");

// "12.3" with `decimals` places.
std::string fixed(double value, int decimals);

// Shows the benchmark library's own report on standard error and keeps each
// benchmark's time per iteration: the median when repetitions ran.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter();

  void ReportRuns(const std::vector<Run>& runs) override;

  // Real seconds per iteration of the benchmark named `name` ("Parse/1000":
  // the function and its arguments); absent when a filter left it out.
  std::optional<double> seconds(const std::string& name) const;
  // The same in CPU seconds of the measuring thread: steadier than real time
  // on a computer that is busy with other work.
  std::optional<double> cpuSeconds(const std::string& name) const;

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> cpuSeconds_;
};

// Runs the benchmarks of this program (the library reads its own arguments
// first) and keeps what they measured in `reporter`.
void runBenchmarks(int& argc, char** argv, CollectingReporter& reporter);

}  // namespace sendora::bench
