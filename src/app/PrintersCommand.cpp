/*
 * Runs one printer discovery and writes each result as a line of JSON that joins the printer's own
 * data with its condition and its sharing. The work is a coroutine that suspends during discovery
 * and prints after it resumes. A discovery that throws gives one error line and status 1; an empty
 * list prints nothing and gives 0.
 */
#include "app/PrintersCommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <exception>

#include "printing/PrinterCondition.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kPrinterKey = "printer";
constexpr auto kConditionKey = "condition";
constexpr auto kMessageKey = "message";
constexpr auto kSharedKey = "shared";
constexpr auto kDiscoveryFailed = "sendora-agent printers: %1";

QString conditionName(PrinterCondition::Kind kind) {
  switch (kind) {
    case PrinterCondition::Kind::waiting:
      return QStringLiteral("waiting");
    case PrinterCondition::Kind::blocked:
      return QStringLiteral("blocked");
    case PrinterCondition::Kind::ready:
      // Leaves the switch for the last return, which also gives a name to a value outside the
      // enumeration.
      break;
  }
  return QStringLiteral("ready");
}

QByteArray printerLine(const LocalPrinter& printer, bool shared) {
  const PrinterCondition condition = PrinterCondition::of(&printer);
  QJsonObject line{
      {kPrinterKey, printer.toJson()}, {kConditionKey, conditionName(condition.kind)}, {kSharedKey, shared}};
  // The message is there only for a waiting or blocked printer, so readers of the JSON must treat
  // this key as optional.
  if (condition.kind != PrinterCondition::Kind::ready) line.insert(kMessageKey, condition.message);
  // Names and descriptions come from the print system: exact in the JSON, but
  // no control reaches the terminal raw.
  return text::withControlsEscaped(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

}  // namespace

// The service and the sharing are taken by value, so the coroutine frame owns them while it is
// suspended. The streams are references and must outlive the task.
QCoro::Task<int> printersCommand(PrinterService service, PrinterSharing sharing, QTextStream& output,
                                 QTextStream& errors) {
  QList<LocalPrinter> printers;
  try {
    // A default stop token has no stop state, so this discovery cannot be cancelled from here.
    printers = co_await service.discover(std::stop_token());
  } catch (const std::exception& error) {
    errors << QString(kDiscoveryFailed).arg(QString::fromUtf8(error.what())) << Qt::endl;
    co_return 1;
  }
  for (const LocalPrinter& printer : printers) {
    output << QString::fromUtf8(printerLine(printer, sharing.isShared(printer.name))) << Qt::endl;
  }
  co_return 0;
}

}  // namespace sendora
