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
  QCoro::Task<UserDefaults::Update> change(SharingSettings& settings, QStringList patterns,
                                           std::stop_token token) const override;
  QStringList unmatched(const QStringList& patterns, const QList<LocalPrinter>& printers) const override;
};

}  // namespace sendora
