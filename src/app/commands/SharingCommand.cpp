#include "app/commands/SharingCommand.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <exception>
#include <memory>

#include "app/commands/CommandContext.h"
#include "printing/PrinterService.h"
#include "support/PrinterSharing.h"
#include "support/Text.h"

namespace sendora {
namespace {

// The answer: the names of the queues shared now, and the patterns that
// match no queue of the moment.
constexpr auto kSharedKey = "shared";
constexpr auto kUnmatchedKey = "unmatched";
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

// The lines that tell which queues are shared: a heading, then the names.
QStringList sharedQueueLines(const QStringList& queues) {
  QStringList lines{kSharedHeading};
  if (queues.isEmpty()) lines << kIndent + QString(kNoneShared);
  for (const QString& queue : queues) lines << kIndent + queue;
  return lines;
}

// A line for each pattern that matches no queue now.
QStringList unmatchedLines(const QStringList& patterns) {
  QStringList lines;
  for (const QString& pattern : patterns) lines << QString(kUnmatched).arg(pattern);
  return lines;
}

// What a person reads of a queue list in an answer.
QStringList textsOf(const QJsonValue& list) {
  QStringList texts;
  for (const QJsonValue& element : list.toArray()) texts << element.toString();
  return texts;
}

}  // namespace

QCoro::Task<QJsonObject> SharingCommand::answer(control::Request request, CommandContext& context,
                                                std::stop_token token) const {
  if (const std::optional<QString> problem = PrinterSharing::patternProblem(request.patterns)) {
    co_return control::errorAnswer(*problem);
  }
  SharingSettings& settings = context.sharing();
  // Named, not written inside the co_await: this compiler destroys such
  // temporaries twice.
  QCoro::Task<UserDefaults::Update> pending = change(settings, request.patterns, token);
  const UserDefaults::Update update = co_await pending;
  if (update.outcome != UserDefaults::Outcome::written) {
    co_return control::errorAnswer(settings.message().value_or(QString()));
  }
  const QList<LocalPrinter>& printers = context.agent().printers();
  co_return QJsonObject{{kSharedKey, QJsonArray::fromStringList(settings.sharing().sharedNames(printers))},
                        {kUnmatchedKey, QJsonArray::fromStringList(unmatched(request.patterns, printers))}};
}

QStringList SharingCommand::lines(const QJsonObject& answer) const {
  return unmatchedLines(textsOf(answer.value(kUnmatchedKey))) + sharedQueueLines(textsOf(answer.value(kSharedKey)));
}

std::optional<int> SharingCommand::withoutAgent(const control::Request& request, QTextStream& output,
                                                QTextStream& errors) const {
  SharingSettings settings(std::make_shared<UserDefaults>());
  const UserDefaults::Update update = QCoro::waitFor(change(settings, request.patterns, {}));
  // As the file was when the change was decided; the notice among them.
  printLines(settings.warnings(), errors);
  switch (update.outcome) {
    case UserDefaults::Outcome::written:
      break;
    case UserDefaults::Outcome::refused:
      if (settings.message() != settings.notice()) printLines({settings.message().value_or(QString())}, errors);
      return 1;
    case UserDefaults::Outcome::notWritten:
      printLines({QString(kNothingChanged).arg(update.reason)}, errors);
      return 1;
  }
  printLines({QString(kFileChanged).arg(settings.file())}, output);
  try {
    const QList<LocalPrinter> printers = discoverNow();
    printLines(unmatchedLines(unmatched(request.patterns, printers)), output);
    printLines(sharedQueueLines(settings.sharing().sharedNames(printers)), output);
  } catch (const std::exception& error) {
    printLines({QString(kNotListed).arg(QString::fromUtf8(error.what()))}, errors);
  }
  return 0;
}

QStringList SharingCommand::unmatched(const QStringList&, const QList<LocalPrinter>&) const { return {}; }

}  // namespace sendora
