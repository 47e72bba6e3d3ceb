/*
 * Declares the share command and supplies the one step of its own, the call that adds patterns;
 * SharingCommand runs it with or without an agent.
 */
#include "app/commands/ShareCommand.h"

namespace sendora {
namespace {

constexpr auto kDescription = "share the CUPS queues whose names match a pattern";

}  // namespace

ShareCommand::ShareCommand()
    : SharingCommand({.name = kName, .arguments = Arguments::patterns, .description = kDescription}) {}

QCoro::Task<UserDefaults::Update> ShareCommand::change(SharingSettings& settings, QStringList patterns,
                                                       std::stop_token token) const {
  return settings.share(std::move(patterns), token);
}

}  // namespace sendora
