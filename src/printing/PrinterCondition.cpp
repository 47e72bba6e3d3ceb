#include "printing/PrinterCondition.h"

#include <QLatin1StringView>

#include "support/Text.h"

namespace sendora {
namespace {

using text::containsAny;

constexpr auto kNotFound = "Printer not found on this computer";
constexpr auto kDriverFailing =
    "This printer's driver on this computer isn't working — try the Wi-Fi printer or reinstall the driver";
constexpr auto kPaused = "This printer is paused on this computer — resume it in the printer settings";
constexpr auto kNotAccepting =
    "This printer isn't accepting jobs on this computer — let it accept jobs again in the printer settings";
constexpr auto kPausedAtPrinter =
    "Waiting — your printer is paused. Resume it on the printer itself; this will print automatically.";
constexpr auto kOutOfPaper = "Waiting — the printer is out of paper";
constexpr auto kPaperJam = "Waiting — clear the paper jam in your printer";
constexpr auto kDoorOpen = "Waiting — close the printer's door or cover";
constexpr auto kInkOrToner = "Waiting — check your printer's ink or toner";
constexpr auto kOffline =
    "Waiting for your printer — it looks offline or asleep. Turn it on or check its Wi-Fi; this will print "
    "automatically.";
constexpr auto kCheckPrinter = "Waiting — check your printer. This will print automatically when it is ready.";

bool mentionsDriver(const QString& reason) { return containsAny(reason, {"filter", "driver"}); }

}  // namespace

// A queue that refuses jobs takes none, whatever else it reports. Only a
// queue CUPS has disabled ("disabled since …") is paused on this computer;
// a printer that paused itself keeps its queue enabled and prints once it
// is resumed there, so the job waits for it.
PrinterCondition PrinterCondition::of(const QString& state, const QString& stateReason) {
  const QString reason = text::lowercased(stateReason);
  if (reason.contains(QLatin1StringView("not accepting jobs"))) return notAcceptingJobs();
  if (mentionsDriver(reason) &&
      containsAny(reason, {"failed", "failure", "error", "missing", "not found", "unable", "could not"})) {
    return driverFailing();
  }
  if (reason.contains(QLatin1StringView("disabled"))) return blocked(kPaused);
  if (containsAny(reason, {"stopped", "paused"})) return waiting(kPausedAtPrinter);
  if (containsAny(reason, {"media-empty", "paper-out", "out of paper"})) return waiting(kOutOfPaper);
  if (containsAny(reason, {"media-jam", "paper jam"})) return waiting(kPaperJam);
  if (containsAny(reason, {"door-open", "cover-open"})) return waiting(kDoorOpen);
  if (containsAny(reason, {"toner", "marker-supply"})) return waiting(kInkOrToner);
  // The print system's own words for a printer it cannot find or reach
  // come in turn with "Connecting to printer.", and mean the same.
  if (containsAny(reason, {"offline", "connecting", "not connected", "not responding", "timed-out",
                           "looking for printer", "unable to connect", "unreachable", "may not exist",
                           "unable to locate printer", "unable to get printer status"})) {
    return waiting(kOffline);
  }
  if (state == LocalPrinter::kStateProblem || containsAny(reason, {"-report", "-warning"})) {
    return waiting(kCheckPrinter);
  }
  return ready();
}

PrinterCondition PrinterCondition::of(const LocalPrinter* printer) {
  return printer == nullptr ? blocked(kNotFound) : of(printer->state, printer->stateReason);
}

PrinterCondition PrinterCondition::driverFailing() { return blocked(kDriverFailing); }

PrinterCondition PrinterCondition::notAcceptingJobs() { return blocked(kNotAccepting); }

bool PrinterCondition::outranksBlockedReason(const QString& stateReason) {
  // "Filter failed" passes both tests; "paused" is blocked but names no driver, and "driver
  // media-jam" only waits, so neither displaces a blocked reason.
  return of(LocalPrinter::kStateProblem, stateReason).isBlocked() && mentionsDriver(text::lowercased(stateReason));
}

}  // namespace sendora
