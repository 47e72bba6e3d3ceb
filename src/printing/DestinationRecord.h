#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace sendora {

// What the print system keeps of one destination beyond what lpstat
// prints: Debian's lpstat prints no make and model, says of a queue that
// refuses jobs only what its owner wrote, and has no status block for a
// printer CUPS found on the network but has no queue for.
struct DestinationRecord {
  // printer-make-and-model; empty when there is none.
  QString makeModel;
  // printer-info: the name a person gave the queue, or the printer its own.
  QString info;
  QString deviceUri;
  // A queue of the print system (it has a printer-uri-supported), not a
  // printer found on the network that CUPS makes a queue for only when a
  // job comes.
  bool isQueue = false;
  bool isAcceptingJobs = true;

  bool operator==(const DestinationRecord&) const = default;
};

// By destination name.
using DestinationRecords = QHash<QString, DestinationRecord>;

// The records a discovery took, with the status output they went with: what
// the print system keeps of its destinations changes only with what lpstat
// shows of them (a queue added or removed, its description, its driver,
// CUPS's message when it refuses jobs), and asking costs a connection to
// cupsd on every pass.
struct RememberedRecords {
  QStringList statusOutput;
  DestinationRecords records;
};

}  // namespace sendora
