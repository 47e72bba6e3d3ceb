#pragma once

#include <QString>

namespace sendora::bench {

// What the four status commands of discovery print on a print server with
// `queueCount` queues: the long status has the full field list CUPS writes,
// and the queues differ in state, alerts and device kind the way a site's do.
struct LpstatOutputs {
  QString queues;
  QString defaultOutput;
  QString details;
  QString devices;

  static LpstatOutputs forQueues(int queueCount);
};

}  // namespace sendora::bench
