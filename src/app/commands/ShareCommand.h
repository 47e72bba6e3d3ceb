#pragma once

#include "app/commands/SharingCommand.h"

namespace sendora {

// `sendora-agent share PATTERN...`: shares the queues whose names match.
class ShareCommand : public SharingCommand {
 public:
  static constexpr auto kName = "share";

  ShareCommand();

 protected:
  QCoro::Task<UserDefaults::Update> change(SharingSettings& settings, QStringList patterns,
                                           std::stop_token token) const override;
};

}  // namespace sendora
