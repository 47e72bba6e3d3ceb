/*
 * Maps job states to their wire texts and back, with one switch as the source for both directions.
 */
#include "support/JobState.h"

namespace sendora {
namespace {

constexpr auto kPrinting = "printing";
constexpr auto kDone = "done";
constexpr auto kFailed = "failed";

}  // namespace

QString wireText(JobState state) {
  switch (state) {
    case JobState::printing:
      return kPrinting;
    case JobState::done:
      return kDone;
    case JobState::failed:
      return kFailed;
  }
  // Reached for a value outside the three enumerators; the empty result equals no wire text.
  return {};
}

std::optional<JobState> jobStateFromWireText(const QString& text) {
  for (const JobState state : {JobState::printing, JobState::done, JobState::failed}) {
    if (wireText(state) == text) return state;
  }
  return std::nullopt;
}

}  // namespace sendora
