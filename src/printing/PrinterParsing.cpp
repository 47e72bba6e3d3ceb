/*
 * Turns the output of the status commands, with the records of the print system, into the sorted
 * printer list. The queue list decides which destinations exist; the status blocks, device lines
 * and records then fill them in by name. Until the printers are built at the end, the destinations
 * hold views into the texts passed in.
 */
#include "printing/PrinterParsing.h"

#include <QLatin1StringView>
#include <optional>

#include "printing/Destinations.h"
#include "printing/StatusBlocks.h"
#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

constexpr auto kDefaultPrefix = QLatin1StringView("system default destination:");
constexpr auto kDevicePrefix = QLatin1StringView("device for ");
constexpr auto kDeviceSeparator = QLatin1StringView(": ");
constexpr auto kNoDestinations = QLatin1StringView("lpstat: No destinations added.");

std::optional<QStringView> defaultName(QStringView defaultOutput) {
  std::optional<QStringView> name;
  text::forEachLine(defaultOutput, [&](QStringView line) {
    const QStringView trimmedLine = text::trimmed(line);
    // The first default line wins. With nothing after the prefix the name is empty, which equals
    // no queue, as the queue list admits no empty name.
    if (!name && trimmedLine.startsWith(kDefaultPrefix)) {
      name = text::trimmed(trimmedLine.sliced(kDefaultPrefix.size()));
    }
  });
  return name;
}

// Where the device separator begins in `text` from `from` on, or -1; by its
// colon, which the search for one character finds fastest.
qsizetype separatorAt(QStringView text, qsizetype from) {
  for (qsizetype colon = text.indexOf(u':', from); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
    // A colon without a space after it, as before a port number, belongs to the address and is
    // passed over.
    if (text.sliced(colon).startsWith(kDeviceSeparator)) return colon;
  }
  return -1;
}

void readDevices(Destinations& destinations, QStringView devices) {
  text::forEachLine(devices, [&](QStringView line) {
    if (!line.startsWith(kDevicePrefix)) return;
    // The name and the address, split at the one separator; a line with
    // more than one is not read.
    const QStringView rest = line.sliced(kDevicePrefix.size());
    const qsizetype separator = separatorAt(rest, 0);
    // With two separators it is unclear where the name ends, so the queue keeps its empty device,
    // which its record may still fill.
    if (separator < 0 || separatorAt(rest, separator + kDeviceSeparator.size()) >= 0) return;
    if (Destination* destination = destinations.find(rest.first(separator))) {
      destination->device = rest.sliced(separator + kDeviceSeparator.size());
    }
  });
}

}  // namespace

QList<LocalPrinter> parse(const QString& queues, const QString& defaultOutput, const QString& details,
                          const QString& devices, const DestinationRecords& records) {
  // The destinations come first, since the later steps look names up in them and add none.
  Destinations destinations(queues, defaultName(defaultOutput));
  StatusBlocks blocks(destinations, records);
  text::forEachLine(details, [&](QStringView line) { blocks.read(line); });
  readDevices(destinations, devices);
  // Records go after the status blocks: a network printer turns idle here only if no block
  // described it, and a queue that refuses jobs must end as a problem whatever its block said.
  destinations.readRecords(records);
  return destinations.sortedDefaultFirst();
}

bool listsNoDestinations(const QString& output) {
  // The message must be the whole output; with any other line beside it this is false.
  return text::trimmedOfWhitespaceAndLineBreaks(QStringView(output)) == kNoDestinations;
}

}  // namespace sendora::printerparsing
