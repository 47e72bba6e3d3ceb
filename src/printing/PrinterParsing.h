#pragma once

#include <QList>
#include <QString>

#include "printing/DestinationRecord.h"
#include "support/LocalPrinter.h"

// Pure readers of what the CUPS command-line tools print.
namespace sendora::printerparsing {

// The printers from the outputs of lpstat -e, -d, -l -p and -v, and from
// what the print system keeps of them beyond that. Never fails.
QList<LocalPrinter> parse(const QString& queues, const QString& defaultOutput, const QString& details,
                          const QString& devices, const DestinationRecords& records = {});

// Whether a failed lpstat said only that there are no queues: with the
// destinations answered (lpstat -e), that is an empty list, not a failure;
// printers found on the network have no queue until a job comes.
bool listsNoDestinations(const QString& output);

}  // namespace sendora::printerparsing
