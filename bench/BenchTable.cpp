/*
 * Runs a program's benchmarks and turns their times into Markdown table rows. The library calls
 * ReportRuns while runBenchmarks is at work, and each call adds seconds per iteration to two maps
 * keyed by benchmark name. Afterwards the program looks times up by name, formats them with fixed
 * and prints them with printRow. The reporter's own text goes to standard error, which leaves
 * standard output to the rows.
 */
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

std::optional<double> lookUp(const std::map<std::string, double>& times, const std::string& name) {
  const auto found = times.find(name);
  if (found == times.end()) return std::nullopt;
  return found->second;
}

}  // namespace

void printRow(const Figure& figure, const std::string& floor) {
  std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", figure.name.c_str(), figure.measured.c_str(),
              orDash(figure.reference).c_str(), orDash(figure.ratio).c_str(), figure.goal.c_str(),
              orDash(floor).c_str(), figure.met ? kMet : kMissed);
  // Into a pipe, output is held back in a buffer; flushing hands over the row at once.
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
    // The other aggregates, such as mean and deviation, share the median's name and would
    // overwrite it.
    if (run.run_type == Run::RT_Aggregate && !isMedian) continue;
    // The median comes after the repetitions it summarises and replaces them.
    const std::string& args = run.run_name.args;
    // Leaves out the suffixes of the library's full name, such as manual_time, so callers look up
    // plain "ClientDownload/https".
    const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
    const double multiplier = benchmark::GetTimeUnitMultiplier(run.time_unit);
    // Times arrive in the benchmark's own unit and the multiplier is units per second: 12 ms /
    // 1000 gives 0.012 s.
    seconds_[name] = run.GetAdjustedRealTime() / multiplier;
    cpuSeconds_[name] = run.GetAdjustedCPUTime() / multiplier;
  }
}

std::optional<double> CollectingReporter::seconds(const std::string& name) const { return lookUp(seconds_, name); }

std::optional<double> CollectingReporter::cpuSeconds(const std::string& name) const {
  return lookUp(cpuSeconds_, name);
}

void runBenchmarks(int& argc, char** argv, CollectingReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace sendora::bench
