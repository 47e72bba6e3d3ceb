#include "BenchTable.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace sendora::bench {
namespace {

constexpr auto kMet = "met";
constexpr auto kMissed = "missed";
constexpr auto kNotMeasured = "—";
constexpr auto kMedian = "median";

const std::string& orDash(const std::string& text) {
  static const std::string dash = kNotMeasured;
  return text.empty() ? dash : text;
}

}  // namespace

void printRow(const Figure& figure) {
  std::printf("| %s | %s | %s | %s | %s | %s |\n", figure.name.c_str(), figure.measured.c_str(),
              orDash(figure.reference).c_str(), orDash(figure.ratio).c_str(), figure.goal.c_str(),
              figure.met ? kMet : kMissed);
  std::fflush(stdout);
}

std::string fixed(double value, int decimals) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << value;
  return out.str();
}

CollectingReporter::CollectingReporter() : ConsoleReporter(OO_Tabular) {
  SetOutputStream(&std::cerr);
  SetErrorStream(&std::cerr);
}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == kMedian;
    if (run.run_type == Run::RT_Aggregate && !isMedian) continue;
    // The median comes after the repetitions it summarises and replaces them.
    const std::string& args = run.run_name.args;
    seconds_[run.run_name.function_name + (args.empty() ? "" : "/" + args)] =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
}

std::optional<double> CollectingReporter::seconds(const std::string& name) const {
  const auto found = seconds_.find(name);
  if (found == seconds_.end()) return std::nullopt;
  return found->second;
}

void runBenchmarks(int& argc, char** argv, CollectingReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace sendora::bench
