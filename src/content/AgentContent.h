#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "agent/LoopHealth.h"
#include "agent/RecentJob.h"
#include "client/WireMessages.h"
#include "content/ContentRow.h"
#include "support/AppVersion.h"
#include "support/LocalPrinter.h"
#include "support/PrinterSharing.h"

namespace sendora {

// What the content reads from the agent, the open-at-login model and the
// update checker, taken at one moment.
struct ContentState {
  QString status;
  std::optional<QString> notice;
  // Whether the notice tells of trouble rather than of progress.
  bool noticeIsTrouble = false;
  // Whether a worker loop's requests fail.
  bool isFailing = false;
  // Present exactly while the computer is linked.
  std::optional<QString> deviceName;
  bool isLinking = false;
  // Where the user approves the link attempt under way, once it is opened.
  std::optional<QString> approvalPage;
  QList<LocalPrinter> printers;
  PrinterSharing sharing;
  // Why the last choice of printers holds until the agent ends.
  std::optional<QString> sharingMessage;
  QList<RecentJob> recentJobs;
  // What the status command adds for an administrator: where the agent
  // connects and through what, where it keeps its credentials, and how each
  // loop fares with the service.
  QString origin;
  QString credentialStore;
  QString proxy;
  QList<LoopHealth> loops;

  bool needsAttention = false;
  bool hasUpdate = false;
  std::optional<AppVersionInfo> updateInfo;

  bool openAtLogin = false;
  std::optional<QString> loginMessage;
  // Whether the desktop tells of events while the window is closed.
  bool notifications = true;

  AppVersion version = AppVersion::current();
};

// What the tray icon shows of the agent at a glance.
enum class TrayState {
  // Linked, and nothing fails.
  linked,
  // Offline, a loop failing, a notice of trouble, an unsupported version, or not linked.
  attention,
  linking,
};
TrayState trayState(const ContentState& state);

// The tray menu's entry that opens the window, and what a notification does when clicked.
constexpr auto kOpenWindow = "Open Sendora window";

// What the desktop tells the user of one event while the window is closed;
// clicked, it opens the window.
struct Notification {
  QString title;
  QString body;

  bool operator==(const Notification&) const = default;
};
// The events between two states that need the user, once each: a job that
// failed, the link the service ended, a version no longer supported. None
// while notifications are off.
QList<Notification> notificationsBetween(const ContentState& before, const ContentState& after);

// Told once, when the window closes on a desktop where no tray shows the agent.
Notification runningWithoutTray();

// The agent's content, top to bottom, as the menu and the window show it.
Rows agentContent(const ContentState& state);
// The tray menu: the content with an entry, beside Quit, that opens the
// window, and why each job failed beneath it.
Rows menuContent(const ContentState& state);
// What covers the window while the running version is no longer supported;
// empty otherwise. The content beneath is disabled while it is shown.
Rows unsupportedOverlay(const ContentState& state);

// The sections that the command line's status report shares with the window.
Rows printerSection(const QList<LocalPrinter>& printers, const PrinterSharing& sharing);
Rows recentJobSection(const QList<RecentJob>& jobs);

}  // namespace sendora
