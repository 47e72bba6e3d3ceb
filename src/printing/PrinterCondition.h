#pragma once

#include <QString>

#include "support/LocalPrinter.h"

namespace sendora {

// What a printer's status means for a print job. Discovery, submission,
// following and the window all judge printers by these rules and texts.
struct PrinterCondition {
  enum class Kind {
    // A problem the print system waits out: the job stays queued and prints later.
    waiting,
    // Printing cannot succeed until somebody acts on this computer.
    blocked,
    // Nothing that concerns a job.
    ready,
  };

  Kind kind = Kind::ready;
  // The text reported for the job; empty when ready.
  QString message;

  static PrinterCondition waiting(const QString& message) { return {Kind::waiting, message}; }
  static PrinterCondition blocked(const QString& message) { return {Kind::blocked, message}; }
  static PrinterCondition ready() { return {}; }

  // What a printer in `state` ("idle", "printing" or "problem") with the
  // status text `stateReason` means for a job; nothing else is read.
  static PrinterCondition of(const QString& state, const QString& stateReason);
  // The same for a printer; no printer at all is blocked.
  static PrinterCondition of(const LocalPrinter* printer);
  // The print system's filter or driver failed; also the end of a job that
  // CUPS aborted.
  static PrinterCondition driverFailing();
  // The queue refuses jobs (cupsreject), so lp would fail.
  static PrinterCondition notAcceptingJobs();

  // Whether a status text may displace a reason that already reads as
  // blocked: the paused reason outranks a paper jam, but a broken driver
  // outranks both.
  static bool outranksBlockedReason(const QString& stateReason);

  bool isBlocked() const { return kind == Kind::blocked; }

  bool operator==(const PrinterCondition&) const = default;
};

}  // namespace sendora
