#pragma once

#include <QString>

namespace sendora {

// What a printer's status means for a print job.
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

  bool operator==(const PrinterCondition&) const = default;
};

}  // namespace sendora
