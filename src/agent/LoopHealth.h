#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace sendora {

// How one worker loop fares with the service: when the service last
// answered it, and why its requests fail while they do.
struct LoopHealth {
  // "printers" (the upload), "heartbeat" or "jobs" (the poll).
  QString loop;
  std::optional<QDateTime> lastAnswer;
  // Present exactly while the loop's requests fail.
  std::optional<QString> lastError;

  bool operator==(const LoopHealth&) const = default;
};

}  // namespace sendora
