#pragma once

#include <QCoro/QCoroTask>
#include <stop_token>

#include "printing/DestinationRecord.h"

namespace sendora {

// What the print system keeps of its destinations (DestinationRecord),
// through libcups. The blocking request runs on the BlockingPool, on a
// connection of its own with a time limit, so that a cupsd that stalls
// holds a pool thread for seconds, not for ever.
class CupsDestinations {
 public:
  enum class Scope {
    // The server's queues and classes, in one CUPS-Get-Printers request.
    queues,
    // Those and the printers CUPS finds on the network, which takes libcups
    // a DNS-SD browse of a quarter of a second.
    queuesAndNetwork,
  };

  // Empty when CUPS does not answer in time. Throws only Cancelled.
  static QCoro::Task<DestinationRecords> read(Scope scope, std::stop_token token);

 private:
  static DestinationRecords queues();
  static DestinationRecords queuesAndNetwork();
};

}  // namespace sendora
