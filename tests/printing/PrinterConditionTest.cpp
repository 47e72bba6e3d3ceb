#include <gtest/gtest.h>

#include <vector>

#include "printing/PrinterCondition.h"

using namespace sendora;

namespace {

constexpr auto kOutOfPaper = "Waiting — the printer is out of paper";
constexpr auto kPaused = "This printer is paused on this computer — resume it in the printer settings";
constexpr auto kDriver =
    "This printer's driver on this computer isn't working — try the Wi-Fi printer or reinstall the driver";
constexpr auto kCheckPrinter = "Waiting — check your printer. This will print automatically when it is ready.";
constexpr auto kOffline =
    "Waiting for your printer — it looks offline or asleep. Turn it on or check its Wi-Fi; this will print "
    "automatically.";
constexpr auto kPausedAtPrinter =
    "Waiting — your printer is paused. Resume it on the printer itself; this will print automatically.";
constexpr auto kNotAccepting =
    "This printer isn't accepting jobs on this computer — let it accept jobs again in the printer settings";

LocalPrinter printerWith(const QString& state, const QString& reason) {
  return LocalPrinter{"P", "P", false, state, {}, reason, "other"};
}

}  // namespace

TEST(Condition, FollowsRuleOrder) {
  const std::vector<std::pair<LocalPrinter, PrinterCondition>> cases{
      {printerWith("idle", ""), PrinterCondition::ready()},
      {printerWith("problem", ""), PrinterCondition::waiting(kCheckPrinter)},
      {printerWith("idle", "Driver error, printer paused and offline"), PrinterCondition::blocked(kDriver)},
      {printerWith("idle", "filter missing"), PrinterCondition::blocked(kDriver)},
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
  EXPECT_EQ(PrinterCondition::of(nullptr), PrinterCondition::blocked("Printer not found on this computer"));
}

TEST(Condition, ReadsOnlyTheStateAndTheReason) {
  const LocalPrinter printer{"Q", "Front desk", true, "problem", "Acme", "disabled since Mon -", "usb"};
  EXPECT_EQ(PrinterCondition::of(&printer), PrinterCondition::of("problem", "disabled since Mon -"));
  EXPECT_EQ(PrinterCondition::of("problem", "disabled since Mon -"), PrinterCondition::blocked(kPaused));
}

TEST(Condition, AbortedJobsGetTheDriverText) {
  EXPECT_EQ(PrinterCondition::driverFailing(), PrinterCondition::blocked(kDriver));
}

TEST(Condition, OnlyABrokenFilterOrDriverOutranksABlockedReason) {
  const std::vector<std::pair<QString, bool>> cases{
      {"Filter failed", true}, {"Driver missing", true},   {"filter disabled", true},
      {"Paused", false},       {"media-jam-error", false}, {"driver-update-warning", false},
  };
  for (const auto& [reason, outranks] : cases) {
    EXPECT_EQ(PrinterCondition::outranksBlockedReason(reason), outranks) << reason.toStdString();
  }
}
