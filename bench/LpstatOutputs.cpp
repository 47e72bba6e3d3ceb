/*
 * Makes up the text of the status commands for a print server of any given size. Each queue's
 * name, state, alerts and device follow from its index by remainders, so the same count gives the
 * same text on each run. forQueues joins these pieces into four outputs that agree on the queue
 * names.
 */
#include "LpstatOutputs.h"

#include <array>

namespace sendora::bench {
namespace {

constexpr std::array kDevices{"usb://Acme/LaserJet?serial=%1", "dnssd://Acme-Laser-%1._ipp._tcp.local/",
                              "ipps://192.0.2.%1/ipp/print", "socket://192.0.2.%1:9100", "lpd://print.example/q%1"};

// Pads to five digits, so 42 becomes "Queue00042".
QString queueName(int index) { return QStringLiteral("Queue%1").arg(index, 5, 10, QLatin1Char('0')); }

// The header's rest and the free-text line, varied so that every branch of
// the status reading is taken somewhere.
QString header(int index, const QString& name) {
  // The first match wins: 18 fits this rule and also the remainder 7 of 11 below, and comes out
  // disabled. Index 20 is printing, 7 is idle with a connection message, and 0 is plainly idle.
  if (index % 13 == 5)
    return QStringLiteral("printer %1 disabled since Wed Dec 16 07:28:27 2026 -\n\tpaused\n").arg(name);
  if (index % 17 == 3)
    return QStringLiteral("printer %1 now printing %1-%2.  enabled since Wed Dec 16 07:30:18 2026\n")
        .arg(name)
        .arg(index);
  if (index % 11 == 7) {
    return QStringLiteral(
               "printer %1 is idle.  enabled since Wed Dec 16 07:30:18 2026\n\tUnable to connect to "
               "ipp://192.0.2.7/ipp/print\n")
        .arg(name);
  }
  return QStringLiteral("printer %1 is idle.  enabled since Wed Dec 16 07:30:18 2026\n").arg(name);
}

QString statusBlock(int index) {
  const QString name = queueName(index);
  // Indices 2, 9, 16 and so on report empty media, whatever state their header shows.
  const QString alerts = index % 7 == 2 ? QStringLiteral("media-empty-error") : QStringLiteral("none");
  return header(index, name) + QStringLiteral(
                                   "\tForm mounted:\n"
                                   "\tContent types: any\n"
                                   "\tPrinter types: unknown\n"
                                   "\tDescription: Floor %1 printer %2\n"
                                   "\tAlerts: %3\n"
                                   "\tLocation: Building A\n"
                                   "\tConnection: direct\n"
                                   "\tInterface: /etc/cups/ppd/%4.ppd\n"
                                   "\tOn fault: no alert\n"
                                   "\tAfter fault: continue\n"
                                   "\tUsers allowed:\n"
                                   "\t\t(all)\n"
                                   "\tForms allowed:\n"
                                   "\t\t(none)\n"
                                   "\tBanner required\n"
                                   "\tCharset sets:\n"
                                   "\t\t(none)\n"
                                   "\tDefault pitch:\n"
                                   "\tDefault page size:\n"
                                   "\tDefault port settings:\n")
                                   .arg(index / 100)
                                   .arg(index)
                                   .arg(alerts, name);
}

}  // namespace

LpstatOutputs LpstatOutputs::forQueues(int queueCount) {
  LpstatOutputs outputs;
  // lpstat lists queues in its own order, not sorted: interleave them so
  // the final sort has work to do.
  for (int step = 0; step < queueCount; ++step) {
    // 7919 is prime, so each index comes up once unless the count is a multiple of it: 10 queues
    // give 0, 9, 8, 7 and so on. The product must fit an int; at 10,000 queues it stays below 80
    // million.
    const int index = (step * 7919) % queueCount;
    outputs.queues += queueName(index) + u'\n';
  }
  // The default is a queue from the middle: Queue00005 of 10.
  outputs.defaultOutput = QStringLiteral("system default destination: %1\n").arg(queueName(queueCount / 2));
  for (int index = 0; index < queueCount; ++index) {
    outputs.details += statusBlock(index);
    outputs.devices +=
        QStringLiteral("device for %1: %2\n")
            .arg(queueName(index), QString::fromLatin1(kDevices[index % kDevices.size()]).arg(index % 250));
  }
  return outputs;
}

}  // namespace sendora::bench
