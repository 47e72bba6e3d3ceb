#pragma once

#include <QString>
#include <optional>

namespace sendora {

// The state the agent reports for a job; sent as its wire text. Shared by
// the service client and local printing.
enum class JobState { printing, done, failed };

QString wireText(JobState state);
// Any text other than the three wire texts gives no value.
std::optional<JobState> jobStateFromWireText(const QString& text);

}  // namespace sendora
