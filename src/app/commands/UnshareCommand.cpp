/*
 * Fills in the two steps that SharingCommand leaves open: how the settings change, and which
 * patterns the answer names as matching no printer.
 */
#include "app/commands/UnshareCommand.h"

#include "support/PrinterSharing.h"

namespace sendora {
namespace {

constexpr auto kDescription =
    "stop sharing them; patterns are the shell's (*, ?,\n"
    "[...]), an unshared one wins over a shared one, and\n"
    "without a running agent the settings file is changed";

}  // namespace

UnshareCommand::UnshareCommand()
    : SharingCommand({.name = kName, .arguments = Arguments::patterns, .description = kDescription}) {}

QCoro::Task<UserDefaults::Update> UnshareCommand::change(SharingSettings& settings, QStringList patterns,
                                                         std::stop_token token) const {
  // Passes on the settings' own task instead of awaiting it here, so a failure reaches whoever
  // awaits the result.
  return settings.unshare(std::move(patterns), token);
}

QStringList UnshareCommand::unmatched(const QStringList& patterns, const QList<LocalPrinter>& printers) const {
  return PrinterSharing::matchingNone(patterns, printers);
}

}  // namespace sendora
