/*
 * Builds ContentState values by hand and checks the two forms that statusreport gives them: JSON,
 * read back with fromJson, and a list of text lines. A fully filled state shared by several tests
 * covers printers, jobs and loops in both good and bad condition. Small states made inside the
 * tests cover linking, empty lists and a sharing message. Expected lines are written out in full,
 * so their wording, indentation and order are all part of what is checked.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "content/StatusReport.h"

namespace sendora {
namespace {

ContentState linkedState() {
  ContentState state;
  state.status = "Linked as Ana — 2 printers";
  state.notice = "Linked ✓ — you can close this window. Sendora keeps running in the tray.";
  state.deviceName = "Ana";
  state.printers = {LocalPrinter{"Office", "Office Laser", true, "idle", "HP", "", "network"},
                    LocalPrinter{"Home", "Home", false, "problem", "", "Out of paper", "usb"}};
  // The pattern matches "Home" but not "Office", so one printer of the pair is shared and the
  // other is not.
  state.sharing.unsharedPrinters = QStringList{"Ho*"};
  state.recentJobs = {RecentJob{13, "Memo", "failed", "Lab", "Printer not found on this computer"},
                      RecentJob{12, "Letter", "done", "Office", ""}};
  state.origin = "https://sendora.app";
  state.credentialStore = "Secret Service";
  state.proxy = "none";
  // One loop has an answer and no error, the other an error and no answer, so both optional
  // members are tried empty and filled.
  state.loops = {LoopHealth{"printers", QDateTime(QDate(2026, 12, 16), QTime(9, 30), QTimeZone::utc()), std::nullopt},
                 LoopHealth{"heartbeat", std::nullopt, "Connection refused"}};
  return state;
}

TEST(StatusReport, RoundTripsWhatTheReportShows) {
  const ContentState state = linkedState();
  const ContentState read = statusreport::fromJson(statusreport::toJson(state));
  EXPECT_EQ(read.status, state.status);
  EXPECT_EQ(read.notice, state.notice);
  EXPECT_EQ(read.deviceName, state.deviceName);
  EXPECT_EQ(read.printers, state.printers);
  for (const LocalPrinter& printer : state.printers) {
    // Sharing is compared by its result for each printer. The JSON holds a "shared" flag per
    // printer, so the pattern list itself is not expected back.
    EXPECT_EQ(read.sharing.isShared(printer.name), state.sharing.isShared(printer.name));
  }
  EXPECT_EQ(read.recentJobs, state.recentJobs);
  EXPECT_EQ(read.origin, state.origin);
  EXPECT_EQ(read.credentialStore, state.credentialStore);
  EXPECT_EQ(read.proxy, state.proxy);
  EXPECT_EQ(read.loops, state.loops);
}

TEST(StatusReport, LinesFollowTheWindow) {
  // The report shows local time, so the expected text is worked out on the machine that runs the
  // test: 09:30 UTC reads 10:30 in a zone one hour ahead.
  const QString answered =
      QDateTime(QDate(2026, 12, 16), QTime(9, 30), QTimeZone::utc()).toLocalTime().toString("yyyy-MM-dd HH:mm:ss t");
  EXPECT_EQ(
      statusreport::lines(linkedState()),
      (QStringList{
          "Linked as Ana — 2 printers", "Linked ✓ — you can close this window. Sendora keeps running in the tray.",
          "Ana", "Service: https://sendora.app", "Credentials: Secret Service", "Proxy: none",
          "Printers upload: last answer " + answered, "Heartbeat: last answer none yet — failing: Connection refused",
          "Printers", "  Office Laser (default)", "  Home (not shared)", "Recent jobs", "  Memo — failed",
          // Why it failed follows the row, as the window shows it on hover.
          "    Printer not found on this computer", "  Letter — done"}));
  ContentState linking;
  linking.status = "Not linked";
  linking.isLinking = true;
  linking.approvalPage = "https://sendora.app/link/k7";
  // The state passes through JSON first, which shows that the approval page survives it. Two lines
  // are enough here, as the sections below them are checked elsewhere.
  EXPECT_EQ(statusreport::lines(statusreport::fromJson(statusreport::toJson(linking))).mid(0, 2),
            (QStringList{"Not linked", "Approval page: https://sendora.app/link/k7"}));
  ContentState empty;
  empty.status = "Not linked";
  // Without values the optional lines vanish, but both headings stay, with a placeholder under
  // each.
  EXPECT_EQ(statusreport::lines(empty),
            (QStringList{"Not linked", "Printers", "  No local printers", "Recent jobs", "  No jobs this session"}));
}

TEST(StatusReport, EachPrinterSaysWhetherItIsShared) {
  const QJsonArray printers = statusreport::toJson(linkedState()).value("printers").toArray();
  ASSERT_EQ(printers.size(), 2);
  EXPECT_EQ(printers[0].toObject().value("shared"), QJsonValue(true));
  // A missing key would give an undefined value, which differs from false, so this also proves
  // that the flag is written for an unshared printer.
  EXPECT_EQ(printers[1].toObject().value("shared"), QJsonValue(false));
}

// A settings file that cannot be read shares nothing: the report says why
// under the printers, as the window does.
TEST(StatusReport, SharingMessageFollowsThePrinters) {
  ContentState state;
  state.status = "Not linked";
  state.sharingMessage = "The settings file /home/ana/defaults.json cannot be read: it is not a JSON object.";
  EXPECT_EQ(statusreport::fromJson(statusreport::toJson(state)).sharingMessage, state.sharingMessage);
  EXPECT_EQ(statusreport::lines(state),
            (QStringList{"Not linked", "Printers", "  No local printers",
                         "  The settings file /home/ana/defaults.json cannot be read: it is not a JSON object.",
                         "Recent jobs", "  No jobs this session"}));
}

TEST(StatusReport, AbsentValuesAreLeftOut) {
  ContentState state;
  state.status = "Not linked";
  const QJsonObject json = statusreport::toJson(state);
  // Asking for the key is stricter than reading its value: a null or an empty string stored under
  // it would fail here.
  EXPECT_FALSE(json.contains("notice"));
  EXPECT_FALSE(json.contains("deviceName"));
  EXPECT_FALSE(json.contains("sharingMessage"));
}

}  // namespace
}  // namespace sendora
