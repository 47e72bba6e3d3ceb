#include "app/commands/ShareCommand.h"

namespace sendora {
namespace {

constexpr auto kDescription = "share the CUPS queues whose names match a pattern";
constexpr auto kEveryPrinter = "*";

}  // namespace

ShareCommand::ShareCommand()
    : SharingCommand({.name = kName, .arguments = Arguments::patterns, .description = kDescription}) {}

QCoro::Task<UserDefaults::Update> ShareCommand::change(SharingSettings& settings, QStringList patterns,
                                                       std::stop_token token) const {
  return settings.share(std::move(patterns), token);
}

// Sharing a pattern changes nothing when all it matches is shared and stays
// so: a plain queue name that is shared now, or a pattern that no unshared
// entry names while "*" or the pattern itself is shared already. Whether one
// pattern holds another is not decided beyond that.
QStringList ShareCommand::unchanged(const QStringList& patterns, const PrinterSharing& before) const {
  QStringList result;
  for (const QString& pattern : patterns) {
    const bool plain = PrinterSharing::patternFor(pattern) == pattern;
    const bool held = !before.unsharedPrinters.contains(pattern) &&
                      (before.sharedPrinters.contains(kEveryPrinter) || before.sharedPrinters.contains(pattern));
    if (plain ? before.isShared(pattern) : held) result << pattern;
  }
  return result;
}

}  // namespace sendora
