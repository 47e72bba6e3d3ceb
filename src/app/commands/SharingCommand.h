#pragma once

#include "app/commands/ControlCommand.h"
#include "settings/SharingSettings.h"

namespace sendora {

// What share and unshare have in common: a change of the user's sharing
// patterns, made by the running agent, or by the command itself in the
// settings file while nothing listens for the user's agent, then the queues
// shared from then on.
class SharingCommand : public ControlCommand {
 public:
  // The patterns come from another process: each is checked again here.
  QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context,
                                  std::stop_token token) const override;
  QStringList lines(const QJsonObject& answer) const override;
  // Changes the settings file, says so, and prints the local queues shared
  // from now on.
  std::optional<int> withoutAgent(const control::Request& request, QTextStream& output,
                                  QTextStream& errors) const override;

 protected:
  using ControlCommand::ControlCommand;

  // Waits while another program holds the settings' lock.
  virtual QCoro::Task<UserDefaults::Update> change(SharingSettings& settings, QStringList patterns,
                                                   std::stop_token token) const = 0;
  // Which of `patterns` the answer names as matching none of `printers`.
  virtual QStringList unmatched(const QStringList& patterns, const QList<LocalPrinter>& printers) const;
};

}  // namespace sendora
