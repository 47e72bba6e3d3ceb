#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

#include "printing/DestinationRecord.h"
#include "support/LocalPrinter.h"

namespace sendora::printerparsing {

// The texts of a printer's state, built once: every printer then shares
// them instead of building its own.
struct StateTexts {
  QString idle{LocalPrinter::kStateIdle};
  QString printing{LocalPrinter::kStatePrinting};
  QString problem{LocalPrinter::kStateProblem};

  static const StateTexts& shared();
};

// What the status commands tell of one queue. Texts taken as they stand
// are views into the commands' output; the printer's strings are built
// once, when the parse is done.
struct Destination {
  QStringView name;
  bool isDefault = false;
  // One of the shared state texts.
  const QString* state = nullptr;
  QString stateReason;
  // Empty: the name is shown.
  QStringView description;
  std::optional<QStringView> makeModel;
  // Empty until a device line names the queue; no address connects as "other".
  QStringView device;
  // A status block was read for it.
  bool isDescribed = false;
  // What the print system keeps of it; null when it keeps nothing.
  const DestinationRecord* record = nullptr;
  // A printer found on the network that a queue already stands for: not listed.
  bool isDuplicate = false;

  LocalPrinter built() const;
};

// The destinations of the queue list in first-seen order, indexed by name:
// a print server may list thousands of queues, and every header and device
// line looks one up. Holds views into the queue list, which must outlive it.
class Destinations {
 public:
  // Each valid name of `queues` (one a line) once, none read yet: its state
  // unavailable.
  Destinations(QStringView queues, std::optional<QStringView> defaultName);

  // The destination called exactly `name`, or null.
  Destination* find(QStringView name);
  // Takes from `records` (which must outlive this) what lpstat left out.
  void readRecords(const DestinationRecords& records);
  // The printers but the duplicates, the default first, then by name in the order of Unicode
  // scalar values after canonical composition.
  QList<LocalPrinter> sortedDefaultFirst() const;

 private:
  std::vector<Destination> destinations_;
  QHash<QStringView, qsizetype> indexByName_;
};

}  // namespace sendora::printerparsing
