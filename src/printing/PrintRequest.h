#pragma once

#include <QString>

namespace sendora {

// The parts of a service print job that submission reads. Local printing
// sits below the service client, so the agent hands these over from its job.
struct PrintRequest {
  QString printerName;
  QString title;
  qint64 copies = 1;
};

}  // namespace sendora
