// The printer list from the four lpstat outputs (-e, -d, -l -p, -v), given
// as one input cut at NUL bytes.
#include <QSet>
#include <algorithm>

#include "FuzzInput.h"
#include "printing/PrinterParsing.h"
#include "printing/ToolArguments.h"
#include "support/Text.h"

namespace {

using namespace sendora;
using fuzz::require;

// Wraps each C string in QLatin1String so that the text is compared, not the pointer; an empty
// list gives false.
bool isOneOf(const QString& value, std::initializer_list<const char*> allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* known) { return value == QLatin1String(known); });
}

void checkPrinter(const LocalPrinter& printer, const QString& queues) {
  require(!printer.name.isEmpty() && !text::containsWhitespaceOrLineBreak(printer.name), "a name is one word");
  // Searches the whole -e text, so a name shortened to a prefix of its queue still passes.
  require(queues.contains(printer.name), "a name comes from the queue list");
  require(!printerparsing::readsAsOption(printer.name), "no name reads as an option");
  require(isOneOf(printer.state, {LocalPrinter::kStateIdle, LocalPrinter::kStatePrinting, LocalPrinter::kStateProblem}),
          "a state is idle, printing or problem");
  require(isOneOf(printer.connection, {"usb", "bluetooth", "network", "other"}), "a connection is a known kind");
  for (const QString* field : {&printer.name, &printer.displayName, &printer.makeModel, &printer.stateReason}) {
    require(field->size() <= text::kContractedLength, "status texts are contracted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An input with one NUL fills only the -e and -d outputs; the other two are then empty.
  const QList<QByteArray> outputs = fuzz::pieces(fuzz::bytes(data, size), 4);
  // Decoded once for both the parser and the checks, so bytes that are not valid UTF-8 become the
  // same replacement characters on both sides.
  const QString queues = QString::fromUtf8(outputs[0]);
  const QList<LocalPrinter> printers = printerparsing::parse(
      queues, QString::fromUtf8(outputs[1]), QString::fromUtf8(outputs[2]), QString::fromUtf8(outputs[3]));
  QSet<QString> names;
  for (qsizetype index = 0; index < printers.size(); ++index) {
    const LocalPrinter& printer = printers[index];
    checkPrinter(printer, queues);
    // Must come before the insert, or each name would count as its own duplicate.
    require(!names.contains(printer.name), "names are unique");
    names.insert(printer.name);
    // Only index 0 may be the default, which also rules out two defaults; a list without one
    // passes.
    require(!printer.isDefault || index == 0, "the default printer comes first");
  }
  return 0;
}
