/*
 * Turns a ContentState into what the user sees, without keeping anything between calls.
 * agentContent() joins the sections from top to bottom, unsupportedOverlay() gives the rows of the
 * notice about an outdated version, and trayState() reduces the same state to one of three values.
 * Rows that can be operated carry an Action and do no work themselves. notificationsBetween()
 * finds news by comparing two states, so the caller has to hold on to the earlier one.
 */
#include "content/AgentContent.h"

#include <algorithm>

#include "agent/AgentLoop.h"
#include "client/AgentClient.h"
#include "content/AppTitle.h"
#include "support/JobState.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kUnsupported = "This version is no longer supported — please update";
constexpr auto kUnsupportedNote = "Sendora will keep working while you download the update.";
constexpr auto kDismiss = "Dismiss";
constexpr auto kUpdateAvailable = "Update available — version %1";
constexpr auto kDownloadUpdate = "Download update";
constexpr int kReleaseNotesLines = 4;
constexpr auto kLinkThisComputer = "Link this computer…";
constexpr auto kWaitingForApproval = "Waiting for approval…";
constexpr auto kCancelLinking = "Cancel linking";
constexpr auto kCopyLink = "Copy link";
constexpr auto kPrintersHeading = "Printers";
constexpr auto kNoPrinters = "No local printers";
constexpr auto kDefaultMarker = " (default)";
constexpr auto kNotSharedMarker = " (not shared)";
constexpr auto kChoosePrinters = "Choose printers…";
// The window says when more printers are shared than the service takes.
constexpr auto kPrinterLimit = "Only the first %1 printers are shared";
constexpr auto kRecentJobsHeading = "Recent jobs";
constexpr auto kNoJobs = "No jobs this session";
constexpr auto kJobLine = "%1 — %2";
constexpr auto kOpenSetup = "Open Sendora setup";
constexpr auto kUnlink = "Unlink this computer";
constexpr auto kOpenAtLogin = "Open Sendora at login";
constexpr auto kOpenLoginItems = "Open autostart folder";
constexpr auto kNotifications = "Show notifications";
constexpr auto kVersionLine = "Version %1 (%2) · Sendora by Orvane";
constexpr auto kSupport = "Sendora support";
constexpr auto kQuit = "Quit Sendora";

// One arg() call fills both places, so a title containing "%2" stays as it is. With two chained
// calls, "Report %2" and "failed" would come out as "Report failed — failed".
QString jobLine(const RecentJob& job) { return QString(kJobLine).arg(job.title, job.state); }

// Long release notes are cut at their own line breaks here; the renderers
// also stop wrapping at the row's limit.
QString firstLines(QString text, int count) {
  // Each \r\n becomes a single break before the split, so it can neither leave a \r at the end of
  // a line nor count twice.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Five lines with a count of 4 lose the fifth, without a mark that something was cut; text with
  // fewer lines comes back whole.
  return text::lines(text).mid(0, count).join(u'\n');
}

// The two parts are independent and may both appear. The separator belongs to the update part, so
// with neither part the section is empty and leaves no stray line at the top.
Rows updateSection(const ContentState& state) {
  Rows rows;
  if (state.needsAttention) rows << Row::plain(kUnsupported) << Row::button(kDismiss, Action::dismissUnsupported);
  if (state.hasUpdate && state.updateInfo) {
    rows << Row::plain(QString(kUpdateAvailable).arg(state.updateInfo->latestVersion))
         << Row::button(kDownloadUpdate, Action::downloadUpdate);
    const std::optional<QString>& notes = state.updateInfo->releaseNotes;
    if (notes && !notes->isEmpty()) rows << Row::wrapped(firstLines(*notes, kReleaseNotesLines), kReleaseNotesLines);
    rows << Row::separator();
  }
  return rows;
}

Rows statusSection(const ContentState& state) {
  Rows rows{Row::plain(state.status)};
  if (state.notice) rows << Row::wrapped(*state.notice);
  return rows << Row::separator();
}

Rows linkSection(const ContentState& state) {
  // A device name means the computer is linked, and it wins over isLinking: none of the linking
  // rows appear beside it.
  if (state.deviceName) return {Row::plain(*state.deviceName)};
  // One row serves both phases: while a link is pending its text changes and its last argument
  // turns false, leaving cancelling as the action on offer.
  Rows rows{Row::button(state.isLinking ? kWaitingForApproval : kLinkThisComputer, Action::link, !state.isLinking)};
  if (state.isLinking) rows << Row::button(kCancelLinking, Action::cancelLinking);
  // For a browser that did not open, or an approval from another device.
  if (state.isLinking && state.approvalPage) {
    rows << Row::address(*state.approvalPage) << Row::copyButton(kCopyLink, *state.approvalPage);
  }
  return rows;
}

// A check box per printer; one that a wider unshared pattern holds back
// cannot be switched on here.
Rows printerChoices(const ContentState& state) {
  std::vector<Row> choices;
  for (const LocalPrinter& printer : state.printers) {
    const bool shared = state.sharing.isShared(printer.name);
    choices.push_back(Row::choice(printer.displayName, Action::setPrinterShared, printer.name, shared,
                                  shared || state.sharing.canShare(printer.name)));
  }
  Rows rows{Row::choiceGroup(kChoosePrinters, std::move(choices))};
  if (state.sharingMessage) rows << Row::wrapped(*state.sharingMessage);
  return rows;
}

Rows commandSection(const ContentState& state) {
  Rows rows{Row::separator(), Row::button(kOpenSetup, Action::openSetup), Row::button(kUnlink, Action::unlink),
            Row::toggle(kOpenAtLogin, Action::setOpenAtLogin, state.openAtLogin)};
  if (state.loginMessage) {
    rows << Row::wrapped(*state.loginMessage) << Row::button(kOpenLoginItems, Action::openLoginItemsSettings);
  }
  return rows << Row::toggle(kNotifications, Action::setNotifications, state.notifications);
}

Rows aboutSection(const ContentState& state) {
  return {Row::separator(), Row::plain(QString(kVersionLine).arg(state.version.shortVersion, state.version.build)),
          Row::link(kSupport, Action::openSupport), Row::separator(), Row::button(kQuit, Action::quit)};
}

// A job already failed before is not told again.
bool newlyFailed(const RecentJob& job, const QList<RecentJob>& before) {
  const QString failed = wireText(JobState::failed);
  if (job.state != failed) return false;
  return std::none_of(before.begin(), before.end(),
                      [&](const RecentJob& earlier) { return earlier.id == job.id && earlier.state == failed; });
}

}  // namespace

Rows printerSection(const QList<LocalPrinter>& printers, const PrinterSharing& sharing) {
  Rows rows{Row::heading(kPrintersHeading)};
  if (printers.isEmpty()) rows << Row::plain(kNoPrinters);
  for (const LocalPrinter& printer : printers) {
    const QString name = printer.isDefault ? printer.displayName + kDefaultMarker : printer.displayName;
    // The markers add up in this order: a default printer that is held back reads "Office
    // (default) (not shared)".
    rows << Row::plain(sharing.isShared(printer.name) ? name : name + kNotSharedMarker);
  }
  // Counts the shared printers only, so unshared ones do not use up the limit. Exactly as many as
  // the limit brings no row; one more does.
  if (sharing.sharedOf(printers).size() > AgentClient::kMostPrintersUploaded) {
    rows << Row::plain(QString(kPrinterLimit).arg(AgentClient::kMostPrintersUploaded));
  }
  return rows;
}

QList<Notification> notificationsBetween(const ContentState& before, const ContentState& after) {
  // Only the later state's switch matters: with it off, whatever changed between these two states
  // goes untold.
  if (!after.notifications) return {};
  QList<Notification> notifications;
  for (const RecentJob& job : after.recentJobs) {
    if (newlyFailed(job, before.recentJobs)) notifications << Notification{jobLine(job), job.reason};
  }
  const QString ended(AgentLoop::kServiceEndedLink);
  // Tells of the change, not the condition: a notice that stays the same across both states is not
  // repeated. An unset notice differs from the text, so going from none to this one counts. The
  // line below follows the same rule.
  if (after.notice == ended && before.notice != ended) notifications << Notification{kAppTitle, ended};
  if (after.needsAttention && !before.needsAttention) notifications << Notification{kAppTitle, kUnsupported};
  return notifications;
}

Rows recentJobSection(const QList<RecentJob>& jobs) {
  Rows rows{Row::heading(kRecentJobsHeading)};
  if (jobs.isEmpty()) rows << Row::plain(kNoJobs);
  for (const RecentJob& job : jobs) {
    Row row = Row::oneLine(jobLine(job));
    // The line has room for title and state only, so the reason is put in the tooltip.
    row.toolTip = job.reason;
    rows << row;
  }
  return rows;
}

// Linking comes first and hides any trouble until it is over. After that, a computer without a
// device name asks for attention even if nothing has failed. A notice alone is not trouble;
// noticeIsTrouble must be set with it.
TrayState trayState(const ContentState& state) {
  if (state.isLinking) return TrayState::linking;
  const bool trouble = state.isFailing || (state.notice && state.noticeIsTrouble) || state.needsAttention;
  return !state.deviceName || trouble ? TrayState::attention : TrayState::linked;
}

// The sections bring their own separators: the status section closes with one, the command and
// about sections open with one. Moving a section therefore moves its lines too.
Rows agentContent(const ContentState& state) {
  return updateSection(state) + statusSection(state) + linkSection(state) +
         printerSection(state.printers, state.sharing) + printerChoices(state) + recentJobSection(state.recentJobs) +
         commandSection(state) + aboutSection(state);
}

// Hangs on needsAttention alone, as the notice in updateSection() does, so clearing that flag
// removes both. The download button does not wait for hasUpdate here.
Rows unsupportedOverlay(const ContentState& state) {
  if (!state.needsAttention) return {};
  return {Row::warning(kUnsupported), Row::wrapped(kUnsupportedNote),
          Row::prominentButton(kDownloadUpdate, Action::downloadUpdate),
          Row::button(kDismiss, Action::dismissUnsupported)};
}

}  // namespace sendora
