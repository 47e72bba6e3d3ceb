#include "app/commands/ShareCommand.h"

namespace sendora {
namespace {

constexpr auto kDescription = "share the CUPS queues whose names match a pattern";

}  // namespace

ShareCommand::ShareCommand()
    : SharingCommand({.name = kName, .arguments = Arguments::patterns, .description = kDescription}) {}

UserDefaults::Outcome ShareCommand::change(SharingSettings& settings, const QStringList& patterns) const {
  return settings.share(patterns);
}

}  // namespace sendora
