#pragma once

#include "app/commands/SharingCommand.h"

namespace sendora {

// `sendora-agent unshare PATTERN...`: stops sharing the queues whose names
// match, and names the patterns that match no queue now.
class UnshareCommand : public SharingCommand {
 public:
  static constexpr auto kName = "unshare";

  UnshareCommand();

 protected:
  UserDefaults::Outcome change(SharingSettings& settings, const QStringList& patterns) const override;
  QStringList unmatched(const QStringList& patterns, const QList<LocalPrinter>& printers) const override;
};

}  // namespace sendora
