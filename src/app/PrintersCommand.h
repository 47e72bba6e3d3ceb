#pragma once

#include <QCoro/QCoroTask>
#include <QTextStream>

#include "printing/PrinterService.h"
#include "support/PrinterSharing.h"

namespace sendora {

// `sendora-agent printers`: one discovery, printed as one compact JSON
// object per printer in list order, with whether `sharing` shares it, so a
// user sees what the agent sees.
// Returns the process exit status; a failed discovery is one line on `errors`.
QCoro::Task<int> printersCommand(PrinterService service, PrinterSharing sharing, QTextStream& output,
                                 QTextStream& errors);

}  // namespace sendora
