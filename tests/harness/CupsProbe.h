#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace sendora::harness {

// What the tests' cupsd tells, asked as a person or a program at this
// computer would: through the CUPS tools and libcups, which CUPS_SERVER
// points at that cupsd.
class CupsProbe {
 public:
  // A job's own record in CUPS.
  struct Job {
    // "pending", "held", "processing", "stopped", "canceled", "aborted", "completed".
    QString state;
    QStringList reasons;
    int copies = 0;
    int impressionsCompleted = 0;
  };
  // A queue's own record in CUPS.
  struct Queue {
    // printer-make-and-model: the driver's, or "Local Raw Printer" without one.
    QString model;
    // The document formats CUPS takes for the queue.
    QStringList formats;
  };

  // What a CUPS tool printed; none when it failed or did not end in time.
  static std::optional<QString> run(const QString& program, const QStringList& arguments);
  // The destinations CUPS knows, its queues and the printers it found on
  // the network (lpstat -e).
  static QStringList destinations();
  // The state reasons of `queue` that lpstat -l -p shows under "Alerts:".
  static QStringList alerts(const QString& queue);
  // The record of job `number`; none when CUPS has none.
  static std::optional<Job> job(int number);
  // The record of the queue `name`; none when CUPS has none.
  static std::optional<Queue> queue(const QString& name);
};

}  // namespace sendora::harness
