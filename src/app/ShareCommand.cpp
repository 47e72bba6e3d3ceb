/*
 * Carries out a share or unshare request directly on the settings file, blocking until each step
 * is done. shareWithoutAgent changes the settings first, prints their warnings, and then lets the
 * update's outcome decide: a refused or unwritten change ends with status 1, while a written one
 * goes on to discover the printers and list the shared ones. Settings and printer names reach the
 * streams through printLines, which replaces control characters.
 */
#include "app/ShareCommand.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>

#include "printing/PrinterService.h"
#include "settings/SharingSettings.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kSharedHeading = "Shared printers";
constexpr auto kNoneShared = "No printer is shared";
constexpr auto kIndent = "  ";
constexpr auto kFileChanged = "No Sendora agent is running; the settings file %1 was changed.";
constexpr auto kNothingChanged = "%1; nothing was changed.";
constexpr auto kNotListed = "The printers could not be listed: %1";
constexpr auto kUnmatched = "No printer matches '%1' now; the pattern is kept for printers added later.";

void printLines(const QStringList& lines, QTextStream& stream) {
  for (const QString& line : lines) stream << text::withControlsReplaced(line) << Qt::endl;
}

// The command has nothing else to do meanwhile: it waits for lpstat, and
// for the settings' lock.
QList<LocalPrinter> discoverNow() { return QCoro::waitFor(PrinterService::system().discover(std::stop_token())); }

// Every command other than share is treated as unshare. The empty token can never request a stop,
// so the wait ends only when the change itself does.
UserDefaults::Update changeNow(SharingSettings& settings, const control::Request& request) {
  return QCoro::waitFor(request.command == control::Command::share ? settings.share(request.patterns, {})
                                                                   : settings.unshare(request.patterns, {}));
}

}  // namespace

// No queues give two lines, the heading and the indented "No printer is shared"; two queues give
// three.
QStringList sharedQueueLines(const QStringList& queues) {
  QStringList lines{kSharedHeading};
  if (queues.isEmpty()) lines << kIndent + QString(kNoneShared);
  for (const QString& queue : queues) lines << kIndent + queue;
  return lines;
}

QStringList unmatchedLines(const QStringList& patterns) {
  QStringList lines;
  for (const QString& pattern : patterns) lines << QString(kUnmatched).arg(pattern);
  return lines;
}

int shareWithoutAgent(const control::Request& request, QTextStream& output, QTextStream& errors) {
  SharingSettings settings(std::make_shared<UserDefaults>());
  const UserDefaults::Update update = changeNow(settings, request);
  // As the file was when the change was decided; the notice among them.
  printLines(settings.warnings(), errors);
  switch (update.outcome) {
    case UserDefaults::Outcome::written:
      break;
    case UserDefaults::Outcome::refused:
      // A message equal to the notice has already been printed with the warnings above, so it is
      // not repeated.
      if (settings.message() != settings.notice()) printLines({settings.message().value_or(QString())}, errors);
      return 1;
    case UserDefaults::Outcome::notWritten:
      printLines({QString(kNothingChanged).arg(update.reason)}, errors);
      return 1;
  }
  printLines({QString(kFileChanged).arg(settings.file())}, output);
  // The file is already changed at this point, so a failed discovery costs only the listing: it is
  // told on errors and the status stays 0.
  try {
    const QList<LocalPrinter> printers = discoverNow();
    if (request.command == control::Command::unshare) {
      printLines(unmatchedLines(PrinterSharing::matchingNone(request.patterns, printers)), output);
    }
    printLines(sharedQueueLines(settings.sharing().sharedNames(printers)), output);
  } catch (const std::exception& error) {
    printLines({QString(kNotListed).arg(QString::fromUtf8(error.what()))}, errors);
  }
  return 0;
}

}  // namespace sendora
