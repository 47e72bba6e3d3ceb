#include <gtest/gtest.h>

#include <cstdint>

#include "simulation/Simulation.h"

namespace sendora::simulation {
namespace {

// Seeds that once found a broken promise replay here, with the fixed set
// that every run of the suite searches.
// 20: a job cancelled by its user after it began was forgotten, and printed again in full.
// 389: a waiting job began while the stop's cancel was on its way, was taken as unprinted, and printed again.
// 48: an lp killed after it queued the job was read as a refusal, and the job printed again.
constexpr std::uint64_t kFoundFaults[] = {20, 389, 48};
constexpr std::uint64_t kFixedSeeds = 24;

void expectPasses(std::uint64_t seed) {
  const Outcome outcome = simulate(seed);
  EXPECT_TRUE(outcome.passed()) << outcome.report().toStdString();
}

TEST(Simulation, FixedSeedsKeepEveryPromise) {
  for (std::uint64_t seed = 1; seed <= kFixedSeeds; ++seed) expectPasses(seed);
}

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
