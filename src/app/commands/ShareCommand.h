#pragma once

#include "app/commands/SharingCommand.h"

namespace sendora {

// `sendora-agent share PATTERN...`: shares the queues whose names match.
class ShareCommand : public SharingCommand {
 public:
  static constexpr auto kName = "share";

  ShareCommand();

 protected:
  UserDefaults::Outcome change(SharingSettings& settings, const QStringList& patterns) const override;
};

}  // namespace sendora
