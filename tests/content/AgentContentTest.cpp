/*
 * Turns rows, tray states and notifications computed from a ContentState into plain values and
 * compares them with literal expectations. The row tests arrange a state, pass it through
 * agentContent or unsupportedOverlay, and flatten the result with describe into strings; the
 * table-driven ones then cut out one stretch with between. Notification cases instead build a
 * before and an after state and compare what notificationsBetween returns. What describe leaves
 * out, namely actions and nested choices, has tests of its own that read the Row fields directly.
 * Each test builds its own states, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <functional>

#include "content/AgentContent.h"

namespace sendora {
namespace {

LocalPrinter printer(const QString& name, bool isDefault = false) {
  return LocalPrinter{name, name + " display", isDefault, "idle", "", "", "usb"};
}

// Names count from 1, so printers(3) gives P1, P2 and P3, none of them the default; a count of 0
// gives an empty list.
QList<LocalPrinter> printers(int count) {
  QList<LocalPrinter> list;
  for (int index = 1; index <= count; ++index) list << printer(QString("P%1").arg(index));
  return list;
}

// std::nullopt and an empty string are different inputs here: no notes at all, and notes that are
// present but empty. Both have a case below.
AppVersionInfo update(std::optional<QString> notes) {
  return AppVersionInfo{"2.0.0", "1.0.0", QUrl("https://sendora.app/download"), std::move(notes)};
}

// The rows as "kind:text" with the marks that matter to the user: a disabled
// control "(off)", a checked toggle "[x]", a line limit "/N", emphasis "!".
QStringList describe(const Rows& rows) {
  // Indexed by the numeric value of Row::Kind, so the names must stay in the order of its
  // enumerators. A kind inserted in the middle shifts the later names, and one added past the
  // ninth would read beyond the array.
  static const char* const kinds[] = {"text",   "wrapped", "heading", "separator", "button",
                                      "toggle", "link",    "choices", "address"};
  QStringList lines;
  for (const Row& row : rows) {
    // The two-argument form of arg replaces both places in one pass, so a row text that itself
    // holds "%1" stays as it is. Only the row's own text is printed; the rows nested in a choices
    // row do not appear.
    QString line = QString("%1:%2").arg(kinds[static_cast<int>(row.kind)], row.text);
    // The marks are appended in a fixed order, which the expected strings must follow: a disabled
    // toggle about Lab1 reads "toggle:Lab1 display (off) @Lab1".
    if (!row.enabled) line += " (off)";
    if (row.checked) line += " [x]";
    if (row.maxLines > 0) line += QString(" /%1").arg(row.maxLines);
    if (row.emphasized) line += " !";
    if (!row.subject.isEmpty()) line += " @" + row.subject;
    if (!row.toolTip.isEmpty()) line += " ?" + row.toolTip;
    lines << line;
  }
  return lines;
}

QStringList between(const QStringList& lines, const QString& first, const QString& end) {
  const qsizetype from = lines.indexOf(first);
  // The search for the end starts at the first row found, because "separator:" occurs several
  // times. In the plain unlinked list "heading:Recent jobs" is at index 6 and the next separator
  // at 8, so mid(6, 2) returns the heading and one job row; the separator at index 1 is passed
  // over.
  const qsizetype to = lines.indexOf(end, from);
  return lines.mid(from, to - from);
}

const QString kPrinters = "heading:Printers";
const QString kRecentJobs = "heading:Recent jobs";
// This is the enabled form. With no printers the row gains " (off)" and no longer equals this
// string, so a case that ends here needs at least one printer.
const QString kChoosePrinters = "choices:Choose printers…";

// `count` printers, of which P3, P6, … are not shared, `unshared` of them.
ContentState withUnshared(int count, int unshared) {
  ContentState state;
  state.printers = printers(count);
  // Keep 3 * unshared within count, or some names match no printer. withUnshared(25, 3) excludes
  // P3, P6 and P9 and leaves 22 shared; withUnshared(23, 3) leaves exactly 20.
  for (int index = 1; index <= unshared; ++index) state.sharing.unsharedPrinters << QString("P%1").arg(3 * index);
  return state;
}

// Builds the expected printer block for long lists. The suffix comes from isShared on the same
// state, so these cases mainly check that no printer is dropped and whether the note follows; the
// suffix is checked against literals in DefaultAndUnsharedPrintersAreMarked. No default mark is
// added, since printers() makes no default printer.
QStringList printerRows(const ContentState& state) {
  QStringList rows{kPrinters};
  for (const LocalPrinter& printer : state.printers) {
    rows << "text:" + printer.displayName + (state.sharing.isShared(printer.name) ? "" : " (not shared)");
  }
  return rows;
}

// Sets only the status and leaves the other fields at their defaults, which the first test makes
// visible: notifications on, opening at login off, no printers and no jobs.
ContentState notLinked() {
  ContentState state;
  state.status = "Not linked";
  return state;
}

TEST(AgentContent, NotLinkedShowsEveryFixedRowInOrder) {
  ContentState state = notLinked();
  state.version.shortVersion = "1.2.3";
  state.version.build = "45";
  // The extra parentheses around the list are needed because the preprocessor splits macro
  // arguments at commas inside braces.
  EXPECT_EQ(describe(agentContent(state)), (QStringList{
                                               "text:Not linked",
                                               "separator:",
                                               "button:Link this computer…",
                                               "heading:Printers",
                                               "text:No local printers",
                                               "choices:Choose printers… (off)",
                                               "heading:Recent jobs",
                                               "text:No jobs this session",
                                               "separator:",
                                               "button:Open Sendora setup",
                                               "button:Unlink this computer",
                                               "toggle:Open Sendora at login",
                                               "toggle:Show notifications [x]",
                                               "separator:",
                                               "text:Version 1.2.3 (45) · Sendora by Orvane",
                                               "link:Sendora support",
                                               "separator:",
                                               "button:Quit Sendora",
                                           }));
  EXPECT_TRUE(unsupportedOverlay(state).isEmpty());
}

struct Case {
  const char* name;
  // Receives the notLinked() state and may change single fields or replace it whole, as the
  // withUnshared cases do; those lose the "Not linked" status, which lies outside the rows they
  // compare.
  std::function<void(ContentState&)> arrange;
  // The rows from the first of `expected` up to `end` (not included).
  QString end;
  // Must not be empty: its first entry is also the marker where the compared stretch starts, and
  // it has to match a whole described row, marks included.
  QStringList expected;
};

class AgentContentCases : public ::testing::TestWithParam<Case> {};

TEST_P(AgentContentCases, ShowsTheRows) {
  ContentState state = notLinked();
  GetParam().arrange(state);
  const QStringList rows = describe(agentContent(state));
  const QStringList& expected = GetParam().expected;
  // Only the stretch is compared, but a failure prints all rows, which shows whether a marker was
  // missing or the content differed.
  EXPECT_EQ(between(rows, expected.first(), GetParam().end), expected) << rows.join("\n").toStdString();
}

// Built during static initialization, including the calls to withUnshared and printerRows. The
// string constants used here must therefore stay above this table in the same source file, so that
// they are constructed first.
const Case kCases[] = {
    {"Linking",
     [](ContentState& s) { s.isLinking = true; },
     kPrinters,
     {"button:Waiting for approval… (off)", "button:Cancel linking"}},
    // A browser that did not open, or an approval from a phone: the address, to copy.
    {"LinkingWithItsPageOpen",
     [](ContentState& s) {
       // The same address is expected twice: as the text of its own row, and as the subject of the
       // copy button, whose visible text does not contain it.
       s.isLinking = true;
       s.approvalPage = "https://sendora.app/link/k7";
     },
     kPrinters,
     {"button:Waiting for approval… (off)", "button:Cancel linking", "address:https://sendora.app/link/k7",
      "button:Copy link @https://sendora.app/link/k7"}},
    {"FailedJobTellsWhyOnHover",
     [](ContentState& s) {
       // The reason goes to the tooltip and not into the row's text, which is limited to one line.
       s.recentJobs = {RecentJob{3, "Memo", "failed", "Lab", "Printer not found on this computer"}};
     },
     "separator:",
     {"heading:Recent jobs", "text:Memo — failed /1 ?Printer not found on this computer"}},
    {"Linked", [](ContentState& s) { s.deviceName = "Ana's Laptop"; }, kPrinters, {"separator:", "text:Ana's Laptop"}},
    {"LinkedWhileLinkingShowsOnlyTheName",
     [](ContentState& s) {
       // A device name takes precedence over linking in progress: the stretch runs right up to the
       // printers heading, so a waiting or cancel button left there would fail the case.
       s.deviceName = "Ana's Laptop";
       s.isLinking = true;
     },
     kPrinters,
     {"separator:", "text:Ana's Laptop"}},
    {"NoticeWrapsWithoutLimit",
     [](ContentState& s) { s.notice = "Approve this computer in your browser."; },
     "button:Link this computer…",
     {"text:Not linked", "wrapped:Approve this computer in your browser.", "separator:"}},
    {"DefaultAndUnsharedPrintersAreMarked",
     [](ContentState& s) {
       // Two defaults are given so that C can carry both marks at once, which fixes their order:
       // default first, then not shared.
       s.printers = {printer("A"), printer("B", true), printer("C", true)};
       s.sharing.unsharedPrinters = QStringList{"C"};
     },
     kChoosePrinters,
     {kPrinters, "text:A display", "text:B display (default)", "text:C display (default) (not shared)"}},
    {"TwentyPrintersNoLimitNote", [](ContentState& s) { s = withUnshared(20, 0); }, kChoosePrinters,
     printerRows(withUnshared(20, 0))},
    {"TwentyOnePrintersAllShownAndNoted", [](ContentState& s) { s = withUnshared(21, 0); }, kChoosePrinters,
     printerRows(withUnshared(21, 0)) << "text:Only the first 20 printers are shared"},
    {"TwentyThreeWithThreeUnsharedShareTwentyAndNoNote", [](ContentState& s) { s = withUnshared(23, 3); },
     kChoosePrinters, printerRows(withUnshared(23, 3))},
    {"TwentyFiveWithThreeUnsharedAllShownAndNoted", [](ContentState& s) { s = withUnshared(25, 3); }, kChoosePrinters,
     printerRows(withUnshared(25, 3)) << "text:Only the first 20 printers are shared"},
    {"UnwrittenChoiceOfPrintersIsSaid",
     [](ContentState& s) { s.sharingMessage = "The settings file /x could not be written; the change holds."; },
     kRecentJobs,
     {"choices:Choose printers… (off)", "wrapped:The settings file /x could not be written; the change holds."}},
    {"RecentJobsNewestFirstAsGiven",
     [](ContentState& s) {
       s.recentJobs = {RecentJob{9, "Invoice", "printing", "Office", ""}, RecentJob{8, "Letter", "done", "Office", ""}};
     },
     "separator:",
     {kRecentJobs, "text:Invoice — printing /1", "text:Letter — done /1"}},
    {"UpdateWithoutNotes",
     [](ContentState& s) {
       s.hasUpdate = true;
       s.updateInfo = update(std::nullopt);
     },
     "text:Not linked",
     {"text:Update available — version 2.0.0", "button:Download update", "separator:"}},
    {"UpdateWithEmptyNotesKeepsTheSeparator",
     [](ContentState& s) {
       s.hasUpdate = true;
       s.updateInfo = update("");
     },
     "text:Not linked",
     {"text:Update available — version 2.0.0", "button:Download update", "separator:"}},
    {"LongNotesCutToFourLines",
     [](ContentState& s) {
       s.hasUpdate = true;
       // Ten lines go in and four come out, with the "\r\n" after 2 reduced to "\n". The " /4"
       // shows that the row also carries a limit of four lines, besides its text being cut.
       s.updateInfo = update("1\n2\r\n3\n4\n5\n6\n7\n8\n9\n10");
     },
     "separator:",
     {"text:Update available — version 2.0.0", "button:Download update", "wrapped:1\n2\n3\n4 /4"}},
    {"UnsupportedComesFirst",
     [](ContentState& s) {
       s.needsAttention = true;
       s.hasUpdate = true;
       s.updateInfo = update(std::nullopt);
     },
     "text:Not linked",
     {"text:This version is no longer supported — please update", "button:Dismiss",
      "text:Update available — version 2.0.0", "button:Download update", "separator:"}},
    {"LoginMessageAddsSettingsButton",
     [](ContentState& s) {
       // The message and its button stand between the two toggles, and the login toggle keeps its
       // check mark while the message is shown.
       s.openAtLogin = true;
       s.loginMessage = "Allow Sendora in your desktop's autostart settings to open it at login.";
     },
     "separator:",
     {"toggle:Open Sendora at login [x]",
      "wrapped:Allow Sendora in your desktop's autostart settings to open it at login.", "button:Open autostart folder",
      "toggle:Show notifications [x]"}},
    {"NotificationsOff",
     [](ContentState& s) { s.notifications = false; },
     "separator:",
     {"toggle:Open Sendora at login", "toggle:Show notifications"}},
};

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, AgentContentCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AgentContent, UpdateFlagWithoutInformationShowsNoUpdate) {
  ContentState state = notLinked();
  // updateInfo stays unset. The first row is then the status, so the flag alone adds nothing above
  // it.
  state.hasUpdate = true;
  EXPECT_EQ(describe(agentContent(state)).first(), "text:Not linked");
}

TEST(AgentContent, ControlsCarryTheirActions) {
  ContentState state = notLinked();
  state.isLinking = true;
  state.loginMessage = "m";
  state.needsAttention = true;
  state.hasUpdate = true;
  state.updateInfo = update(std::nullopt);
  // Keyed by row text, so two acting rows with the same text would merge into one entry. The
  // comparison below is exact: an additional row with an action fails it as well as a missing one.
  QMap<QString, Action> actions;
  for (const Row& row : agentContent(state)) {
    // Disabled rows are collected too, which is why "Waiting for approval…" is expected to carry
    // Action::link although it is switched off.
    if (row.action != Action::none) actions.insert(row.text, row.action);
  }
  EXPECT_EQ(actions, (QMap<QString, Action>{{"Dismiss", Action::dismissUnsupported},
                                            {"Download update", Action::downloadUpdate},
                                            {"Waiting for approval…", Action::link},
                                            {"Cancel linking", Action::cancelLinking},
                                            {"Open Sendora setup", Action::openSetup},
                                            {"Unlink this computer", Action::unlink},
                                            {"Open Sendora at login", Action::setOpenAtLogin},
                                            {"Open autostart folder", Action::openLoginItemsSettings},
                                            {"Show notifications", Action::setNotifications},
                                            {"Sendora support", Action::openSupport},
                                            {"Quit Sendora", Action::quit}}));
}

// One check box per printer, about its queue; a printer that only a wider
// pattern of its own could share again cannot be switched on here.
TEST(AgentContent, TrayStateTellsLinkedAttentionOrLinking) {
  // Together the cases fix the precedence: a device name alone gives linked, but a failure, a
  // troubling notice or needsAttention each overrides it. A notice without noticeIsTrouble changes
  // nothing.
  const std::pair<std::function<void(ContentState&)>, TrayState> cases[] = {
      {[](ContentState&) {}, TrayState::attention},
      {[](ContentState& s) { s.isLinking = true; }, TrayState::linking},
      {[](ContentState& s) { s.deviceName = "Ana"; }, TrayState::linked},
      {[](ContentState& s) {
         s.deviceName = "Ana";
         s.notice = "Linked ✓ — Sendora keeps running.";
       },
       TrayState::linked},
      {[](ContentState& s) {
         s.deviceName = "Ana";
         s.isFailing = true;
       },
       TrayState::attention},
      {[](ContentState& s) {
         s.deviceName = "Ana";
         s.notice = "Could not read the keyring. Try linking again.";
         s.noticeIsTrouble = true;
       },
       TrayState::attention},
      {[](ContentState& s) {
         s.deviceName = "Ana";
         s.needsAttention = true;
       },
       TrayState::attention},
  };
  int index = 0;
  for (const auto& [arrange, expected] : cases) {
    // A new state for each case keeps fields set by one from leaking into the next.
    ContentState state = notLinked();
    arrange(state);
    EXPECT_EQ(trayState(state), expected) << "case " << index++;
  }
}

RecentJob job(qint64 id, const QString& state, const QString& reason = {}) {
  return RecentJob{id, QString("Job %1").arg(id), state, "Office", reason};
}

struct NotificationCase {
  const char* name;
  // Applied to a default ContentState, not to notLinked(). The after step then works on a copy of
  // the result, so it needs to set only what changes.
  std::function<void(ContentState&)> before;
  std::function<void(ContentState&)> after;
  QList<Notification> expected;
};

// The wording matters: OwnUnlinkSaysNothing starts from the same state and differs only in the
// notice's text, yet expects no notification.
const QString kEnded = "The Sendora service ended this computer's link. Link again to print here.";
const QString kUnsupportedText = "This version is no longer supported — please update";

const NotificationCase kNotificationCases[] = {
    {"FailedJobTellsTitleAndReason",
     [](ContentState&) {},
     [](ContentState& s) { s.recentJobs = {job(1, "failed", "The printer is not found on this computer.")}; },
     {{"Job 1 — failed", "The printer is not found on this computer."}}},
    {"JobFailingWhileOthersPrintOnlyTheFailure",
     [](ContentState& s) {
       s.recentJobs = {job(1, "printing"), job(2, "printing")};
     },
     [](ContentState& s) {
       s.recentJobs = {job(1, "done"), job(2, "failed", "r")};
     },
     {{"Job 2 — failed", "r"}}},
    {"FailedJobIsToldOnce",
     [](ContentState& s) { s.recentJobs = {job(1, "failed", "r")}; },
     [](ContentState& s) {
       // Job 1 moves from the first place to the second while staying failed. Expecting nothing
       // shows that jobs are not compared by their place in the list.
       s.recentJobs = {job(2, "received"), job(1, "failed", "r")};
       s.status = "changed";
     },
     {}},
    {"PrintedJobsSayNothing",
     [](ContentState& s) { s.recentJobs = {job(1, "printing")}; },
     [](ContentState& s) {
       s.recentJobs = {job(1, "done"), job(2, "received"), job(3, "printing")};
     },
     {}},
    {"ServiceEndingTheLinkIsToldOnce",
     [](ContentState& s) { s.deviceName = "Desk"; },
     [](ContentState& s) { s.notice = kEnded; },
     {{"Sendora", kEnded}}},
    {"ServiceEndedLinkNotToldAgain",
     [](ContentState& s) { s.notice = kEnded; },
     [](ContentState& s) {
       s.notice = kEnded;
       s.status = "Not linked";
     },
     {}},
    {"OwnUnlinkSaysNothing",
     [](ContentState& s) { s.deviceName = "Desk"; },
     [](ContentState& s) {
       s.notice = "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.";
     },
     {}},
    {"UnsupportedVersionIsToldOnce",
     [](ContentState&) {},
     [](ContentState& s) { s.needsAttention = true; },
     {{"Sendora", kUnsupportedText}}},
    {"UnsupportedVersionNotToldAgain",
     [](ContentState& s) { s.needsAttention = true; },
     [](ContentState& s) {
       s.needsAttention = true;
       s.hasUpdate = true;
     },
     {}},
    {"EveryEventAtOnceInOrder",
     [](ContentState&) {},
     [](ContentState& s) {
       // The expected order is fixed by the kind of event: failed jobs, then the ended link, then
       // the unsupported version.
       s.recentJobs = {job(4, "failed", "r")};
       s.notice = kEnded;
       s.needsAttention = true;
     },
     {{"Job 4 — failed", "r"}, {"Sendora", kEnded}, {"Sendora", kUnsupportedText}}},
    {"NothingWhileOff",
     [](ContentState&) {},
     [](ContentState& s) {
       // Notifications are on in the before state and off in the after state, so the later setting
       // decides, even for events that arrive in the same change.
       s.notifications = false;
       s.recentJobs = {job(4, "failed", "r")};
       s.notice = kEnded;
       s.needsAttention = true;
     },
     {}},
};

class NotificationCases : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(NotificationCases, TellsEachEventOnce) {
  ContentState before;
  GetParam().before(before);
  ContentState after = before;
  GetParam().after(after);
  EXPECT_EQ(notificationsBetween(before, after), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Events, NotificationCases, ::testing::ValuesIn(kNotificationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AgentContent, PrinterChoicesHoldACheckBoxPerPrinter) {
  ContentState state = notLinked();
  state.printers = {printer("A"), printer("B"), printer("Lab1")};
  // Entries can be patterns as well as names. "B" names its printer exactly, so its box is
  // unchecked but usable; "Lab*" covers Lab1, so that box is unchecked and disabled.
  state.sharing.unsharedPrinters = QStringList{"B", "Lab*"};
  const Rows rows = agentContent(state);
  const auto group =
      std::find_if(rows.begin(), rows.end(), [](const Row& row) { return row.kind == Row::Kind::choices; });
  // Must stop the test here, because the lines below dereference the iterator. It points into
  // rows, which is why the list is kept in a local variable.
  ASSERT_NE(group, rows.end());
  EXPECT_EQ(describe(Rows(group->choices.begin(), group->choices.end())),
            (QStringList{"toggle:A display [x] @A", "toggle:B display @B", "toggle:Lab1 display (off) @Lab1"}));
  QStringList subjects;
  for (const Row& choice : group->choices) {
    // The disabled box carries the action too. The subject is the printer's name, not the display
    // name shown as text.
    EXPECT_EQ(choice.action, Action::setPrinterShared);
    subjects << choice.subject;
  }
  EXPECT_EQ(subjects, (QStringList{"A", "B", "Lab1"}));
}

TEST(AgentContent, OverlayWhileUnsupported) {
  ContentState state = notLinked();
  state.needsAttention = true;
  EXPECT_EQ(describe(unsupportedOverlay(state)),
            (QStringList{"heading:This version is no longer supported — please update !",
                         "wrapped:Sendora will keep working while you download the update.", "button:Download update !",
                         "button:Dismiss"}));
  // describe does not print actions, so the two buttons are checked by position: indexes 2 and 3,
  // after the heading and the wrapped text.
  EXPECT_EQ(unsupportedOverlay(state)[2].action, Action::downloadUpdate);
  EXPECT_EQ(unsupportedOverlay(state)[3].action, Action::dismissUnsupported);
}

}  // namespace
}  // namespace sendora
