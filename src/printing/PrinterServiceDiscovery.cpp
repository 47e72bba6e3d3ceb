/*
 * Runs lpstat four times in sequence and parses the collected output once at the end, so a failed
 * queue list or long status yields no partial list.
 */
#include "printing/PrinterError.h"
#include "printing/PrinterParsing.h"
#include "printing/PrinterService.h"

namespace sendora {
QCoro::Task<QList<LocalPrinter>> PrinterService::discover(std::stop_token token) const {
  const PrinterService self = *this;
  // Braced argument lists stay out of co_await expressions: GCC 12 cannot compile them there.
  const QStringList queuesArguments{"-e"}, defaultArguments{"-d"}, detailsArguments{"-l", "-p"}, devicesArguments{"-v"};
  const CommandResult queues = co_await self.runner->run(kLpstat, queuesArguments, token);
  if (queues.exitCode != 0) throw PrinterError::discoveryFailed();
  // This exit code is not checked: whatever the run printed goes to the parser as it is.
  const CommandResult defaultOutput = co_await self.runner->run(kLpstat, defaultArguments, token);
  const CommandResult details = co_await self.runner->run(kLpstat, detailsArguments, token);
  if (details.exitCode != 0) throw PrinterError::discoveryFailed();
  const CommandResult devices = co_await self.runner->run(kLpstat, devicesArguments, token);
  // If the device run exits with 1, say, its output is dropped for an empty string and discovery
  // still completes.
  co_return printerparsing::parse(queues.output, defaultOutput.output, details.output,
                                  devices.exitCode == 0 ? devices.output : QString());
}

}  // namespace sendora
