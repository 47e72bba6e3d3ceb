#pragma once

#include <QCoro/QCoroTask>
#include <QTextStream>

#include "printing/PrinterService.h"

namespace sendora {

// `sendora-agent printers`: one discovery, printed as one compact JSON
// object per printer in list order, so a user sees what the agent sees.
// Returns the process exit status; a failed discovery is one line on `errors`.
QCoro::Task<int> printersCommand(PrinterService service, QTextStream& output, QTextStream& errors);

}  // namespace sendora
