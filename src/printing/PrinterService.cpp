#include "printing/PrinterService.h"

#include "printing/CupsJobHistory.h"
#include "printing/ProcessCommandRunner.h"
#include "support/PosixClock.h"

namespace sendora {

PrinterService PrinterService::system() {
  return PrinterService{.runner = std::make_shared<ProcessCommandRunner>(),
                        .now = nowOf(PosixClock::awake()),
                        .sleep = sleepOf(PosixClock::continuous()),
                        .history = std::make_shared<CupsJobHistory>(),
                        .giveUp = {}};
}

}  // namespace sendora
