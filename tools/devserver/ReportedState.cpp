/*
 * Converts between job states and their wire texts through one table, so that both directions
 * agree; a state outside the table gives a null string.
 */
#include "devserver/ReportedState.h"

#include <array>
#include <utility>

namespace devserver {
namespace {

constexpr std::array<std::pair<ReportedState, const char*>, 3> kTexts{{
    {ReportedState::printing, "printing"},
    {ReportedState::done, "done"},
    {ReportedState::failed, "failed"},
}};

}  // namespace

QString textOf(ReportedState state) {
  for (const auto& [candidate, text] : kTexts) {
    if (candidate == state) return text;
  }
  return {};
}

// The match is exact and case-sensitive: "Done" gives no value.
std::optional<ReportedState> reportedStateFrom(const QString& text) {
  for (const auto& [state, candidate] : kTexts) {
    if (text == QLatin1StringView(candidate)) return state;
  }
  return std::nullopt;
}

}  // namespace devserver
