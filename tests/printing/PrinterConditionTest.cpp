/*
 * Pins how a printer's state and reason text turn into a condition that is ready, waiting or
 * blocked, together with the words shown for it. Tables of sample printers run through
 * PrinterCondition::of, and the remaining tests cover the null printer, the overload taking two
 * strings, the driver condition and the check for which reasons may displace a blocked one. The
 * expected wording comes mostly from shared constants, so a changed text has to match there too.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ExpectedTexts.h"
#include "printing/PrinterCondition.h"

using namespace sendora;

namespace {

using namespace expected;

// The fields are filled by position, and state and reason are both strings, so swapping them would
// still compile. The other fields stay fixed, which leaves these two as the only cause of a
// different condition.
LocalPrinter printerWith(const QString& state, const QString& reason) {
  return LocalPrinter{"P", "P", false, state, {}, reason, "other"};
}

}  // namespace

TEST(Condition, FollowsRuleOrder) {
  // Several rows match more than one rule, and their result fixes the order. "Driver error,
  // printer paused and offline" must give the driver text, and "media-empty-error" the paper text
  // rather than the general one. A reason also counts when the state is idle, as "Stopped" shows,
  // while a problem state with no reason falls back to kCheckPrinter.
  const std::vector<std::pair<LocalPrinter, PrinterCondition>> cases{
      {printerWith("idle", ""), PrinterCondition::ready()},
      {printerWith("problem", ""), PrinterCondition::waiting(kCheckPrinter)},
      {printerWith("idle", "Driver error, printer paused and offline"), PrinterCondition::blocked(kDriverFailing)},
      {printerWith("idle", "filter missing"), PrinterCondition::blocked(kDriverFailing)},
      {printerWith("problem", "disabled since Mon -"), PrinterCondition::blocked(kPaused)},
      // Only a queue CUPS disabled is paused on this computer; a printer
      // that paused itself (its queue enabled) is resumed at the printer.
      {printerWith("idle", "Stopped"), PrinterCondition::waiting(kPausedAtPrinter)},
      {printerWith("printing", "Alerts: paused-warning"), PrinterCondition::waiting(kPausedAtPrinter)},
      // A queue that refuses jobs takes none, whatever else it reports.
      {printerWith("problem", "Not accepting jobs"), PrinterCondition::blocked(kNotAccepting)},
      {printerWith("printing", "media-empty-error"), PrinterCondition::waiting(kOutOfPaper)},
      {printerWith("idle", "Paper jam"), PrinterCondition::waiting("Waiting — clear the paper jam in your printer")},
      {printerWith("idle", "door-open"), PrinterCondition::waiting("Waiting — close the printer's door or cover")},
      {printerWith("idle", "toner-low"), PrinterCondition::waiting("Waiting — check your printer's ink or toner")},
      {printerWith("idle", "Looking for printer"), PrinterCondition::waiting(kOffline)},
      // The print system's own words for a printer it cannot find or reach,
      // which it gives in turn with "Connecting to printer.".
      {printerWith("printing", "Connecting to printer."), PrinterCondition::waiting(kOffline)},
      {printerWith("problem", "The printer is unreachable at this time."), PrinterCondition::waiting(kOffline)},
      {printerWith("problem", "The printer may not exist or is unavailable at this time."),
       PrinterCondition::waiting(kOffline)},
      {printerWith("problem", "Unable to get printer status."), PrinterCondition::waiting(kOffline)},
      {printerWith("problem", "Unable to locate printer."), PrinterCondition::waiting(kOffline)},
      {printerWith("idle", "cups-insecure-filter-warning"), PrinterCondition::waiting(kCheckPrinter)},
  };
  for (const auto& [printer, expected] : cases) {
    EXPECT_EQ(PrinterCondition::of(&printer), expected) << printer.stateReason.toStdString();
  }
  // A null pointer is valid input and means no such printer, which blocks the job.
  EXPECT_EQ(PrinterCondition::of(nullptr), PrinterCondition::blocked("Printer not found on this computer"));
}

TEST(Condition, ReadsOnlyTheStateAndTheReason) {
  const LocalPrinter printer{"Q", "Front desk", true, "problem", "Acme", "disabled since Mon -", "usb"};
  EXPECT_EQ(PrinterCondition::of(&printer), PrinterCondition::of("problem", "disabled since Mon -"));
  // Compares with a fixed result as well, since the two overloads could agree and both be wrong.
  EXPECT_EQ(PrinterCondition::of("problem", "disabled since Mon -"), PrinterCondition::blocked(kPaused));
}

TEST(Condition, AbortedJobsGetTheDriverText) {
  EXPECT_EQ(PrinterCondition::driverFailing(), PrinterCondition::blocked(kDriverFailing));
}

TEST(Condition, OnlyABrokenFilterOrDriverOutranksABlockedReason) {
  // Naming the filter or driver is not enough, as "driver-update-warning" shows, nor is an error
  // elsewhere, as in "media-jam-error". In the parser's cases, "Filter failed" replaces a
  // "disabled since" reason but a jam does not.
  const std::vector<std::pair<QString, bool>> cases{
      {"Filter failed", true}, {"Driver missing", true},   {"filter disabled", true},
      {"Paused", false},       {"media-jam-error", false}, {"driver-update-warning", false},
  };
  for (const auto& [reason, outranks] : cases) {
    EXPECT_EQ(PrinterCondition::outranksBlockedReason(reason), outranks) << reason.toStdString();
  }
}
