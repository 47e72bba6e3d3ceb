#pragma once

#include <QList>
#include <QString>

#include "support/LocalPrinter.h"

// Pure readers of what the CUPS command-line tools print.
namespace sendora::printerparsing {

// The printers from the outputs of lpstat -e, -d, -l -p and -v. Never fails.
QList<LocalPrinter> parse(const QString& queues, const QString& defaultOutput, const QString& details,
                          const QString& devices);

}  // namespace sendora::printerparsing
