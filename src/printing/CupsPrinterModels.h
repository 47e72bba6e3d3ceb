#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <stop_token>

namespace sendora {

// The make and model of every queue, as CUPS keeps it
// (printer-make-and-model), in one CUPS-Get-Printers request. Debian's
// lpstat prints no "Make and Model:" line, so without this the service
// would never see one. The blocking request runs on the BlockingPool, on a
// connection of its own with a time limit, so that a cupsd that stalls
// holds a pool thread for seconds, not for ever.
class CupsPrinterModels {
 public:
  // Queue name to make and model, for the queues that have one; empty when
  // CUPS does not answer in time. Throws only Cancelled.
  static QCoro::Task<QHash<QString, QString>> read(std::stop_token token);

 private:
  static QHash<QString, QString> query();
};

}  // namespace sendora
