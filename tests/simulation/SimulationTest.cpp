#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "simulation/Simulation.h"

namespace sendora::simulation {
namespace {

// Seeds that once found a broken promise replay here, with the fixed set
// that every run of the suite searches. They were found when the schedule,
// the latencies and the models shared one stream; their schedules are
// others now, and they stay as seeds of the search.
// 20: a job cancelled by its user after it began was forgotten, and printed again in full.
// 389: a waiting job began while the stop's cancel was on its way, was taken as unprinted, and printed again.
// 48: an lp killed after it queued the job was read as a refusal, and the job printed again.
constexpr std::uint64_t kFoundFaults[] = {20, 389, 48};

// Untrue reports and broken promises the search found since each seed drew
// its schedule, latencies and models from streams of their own: each
// replays as a scenario of its own, named after what went wrong.
struct Scenario {
  const char* name;
  std::uint64_t seed;
};
constexpr Scenario kScenarios[] = {
    // Put back to pending by cupsdisable after it began, the job was
    // cancelled and failed in words that say nothing printed.
    {"BegunJobCancelledOnAPausedQueueSaysItMayHavePrinted", 1},
    // Aborted by the backend half-way, the job failed with the driver's words alone.
    {"JobAbortedHalfWaySaysItMayHavePrinted", 18},
    // The stop read no stage (cupsd was down) and cancelled a job it had seen printing.
    {"StopThatCannotReadTheStageLeavesABegunJob", 26},
    // An lp left hanging by a crashed agent queued the job after the next agent printed it.
    {"LpOfACrashedAgentDoesNotPrintTheJobASecondTime", 43},
    // The status could not be read and the begun job was cancelled, in words that say nothing printed.
    {"UnreadableStatusOfABegunJobSaysItMayHavePrinted", 65},
    // cupsd lost its history and gave the ledger's CUPS id to another job, which printed.
    {"CupsIdGivenAgainAfterALostHistoryIsNotThisJob", 231},
    // A queue that stopped accepting jobs while the job printed.
    {"BegunJobOnAQueueThatStopsAcceptingSaysItMayHavePrinted", 1154},
    // A stop that left a job of its own waiting in CUPS.
    {"StopWithdrawsAWaitingJob", 1782},
    // A stop came while the job, begun in an earlier life, was being
    // cancelled for a paused printer, and the cancel cut it.
    {"StopWhileAPausedQueueCancelsLeavesAJobBegunEarlier", 1041},
    // The token was refused while cupsd was down, so the run could not
    // withdraw its waiting job; a later stop withdrew it.
    {"StopWithdrawsAJobARefusedRunLeftWaiting", 988},
    // lp was killed once it queued the job and cupsd stopped with the stop:
    // the agent asked for the list of jobs, which nobody could give.
    {"StopWhileCupsdIsDownCannotFindWhatAKilledLpQueued", 16513153915668865431ULL},
};

// Enough seeds that a fault breaking a promise in 0.3 % of them is found
// all but once in 400 runs, in shards that ctest runs side by side.
constexpr std::uint64_t kShards = 20;
constexpr std::uint64_t kSeedsPerShard = 100;

void expectPasses(std::uint64_t seed) {
  const Outcome outcome = simulate(seed);
  EXPECT_TRUE(outcome.passed()) << outcome.report().toStdString();
}

class SimulationShard : public testing::TestWithParam<std::uint64_t> {};

TEST_P(SimulationShard, FixedSeedsKeepEveryPromise) {
  const std::uint64_t first = GetParam() * kSeedsPerShard + 1;
  for (std::uint64_t seed = first; seed < first + kSeedsPerShard; ++seed) expectPasses(seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SimulationShard, testing::Range<std::uint64_t>(0, kShards));

class SimulationScenario : public testing::TestWithParam<Scenario> {};

TEST_P(SimulationScenario, KeepsEveryPromise) { expectPasses(GetParam().seed); }

INSTANTIATE_TEST_SUITE_P(Found, SimulationScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(Simulation, SeedsThatFoundFaultsKeepEveryPromise) {
  for (const std::uint64_t seed : kFoundFaults) expectPasses(seed);
}

// The same seed gives the same run, event for event.
TEST(Simulation, ASeedReplaysExactly) {
  const Outcome first = simulate(7);
  const Outcome again = simulate(7);
  EXPECT_EQ(first.trace, again.trace);
  EXPECT_FALSE(first.trace.isEmpty());
}

}  // namespace
}  // namespace sendora::simulation
