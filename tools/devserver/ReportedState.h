#pragma once

#include <QString>
#include <optional>

namespace devserver {

// A job state as an agent reports it. The service keeps its own copy of the
// wire texts, written apart from the agent's, so that what the agent sends
// is checked against an independent reading and not against itself.
enum class ReportedState { printing, done, failed };

QString textOf(ReportedState state);
// Any text other than the three wire texts gives no value.
std::optional<ReportedState> reportedStateFrom(const QString& text);

}  // namespace devserver
