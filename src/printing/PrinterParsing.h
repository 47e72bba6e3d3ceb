#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "support/LocalPrinter.h"

// Pure readers of what the CUPS command-line tools print.
namespace sendora::printerparsing {

// The printers from the outputs of lpstat -e, -d, -l -p and -v. Never fails.
QList<LocalPrinter> parse(const QString& queues, const QString& defaultOutput, const QString& details,
                          const QString& devices);
// Whether a status text signals trouble.
bool hasProblem(QStringView text);
// "usb", "bluetooth", "network" or "other" for a device address.
QString connection(QStringView uri);
// The CUPS job id ("queue-number") in lp's answer, if it names one for `queue`.
std::optional<QString> jobID(const QString& output, const QString& queue);
// Whether a job list of lpstat -o has a line whose first word is `id`.
bool namesJob(const QString& list, const QString& id);
// Whether the tools would read `argument` as an option. CUPS accepts queue
// names that begin with "-", so a queue name or a job id can.
bool readsAsOption(QStringView argument);

}  // namespace sendora::printerparsing
