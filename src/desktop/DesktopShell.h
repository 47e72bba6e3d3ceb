#pragma once

#include <QDBusServiceWatcher>
#include <QMenu>
#include <QObject>
#include <QSet>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

#include "content/ContentHost.h"
#include "desktop/AgentWindow.h"
#include "desktop/Coalescer.h"
#include "desktop/MenuRenderer.h"

namespace sendora {

// The agent on a desktop: the tray icon with the content as its menu, and
// the one window, made the first time it is shown and kept when closed.
class DesktopShell : public QObject, public FrontEnd {
  Q_OBJECT

 public:
  explicit DesktopShell(ContentHost& host);
  ~DesktopShell() override;

  // Shows the window, restored if minimised, in front and with focus.
  void showWindow();
  // Without a tray to hold the icon, the window is the only way to the
  // agent, so it is shown at launch.
  void launched() override;

  QMenu& menu() { return menu_; }
  // None until the window is first shown.
  AgentWindow* window() const { return window_.get(); }

 protected:
  // The window closing where no tray shows the icon: says once how to come back.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ContentBinding binding();
  // Asks the desktop whether a tray shows the icon, and tells the host.
  bool checkTray();
  // Says once, where no tray shows the icon and no window is open, how to
  // come back to the agent.
  void sayHowToComeBack();
  // A panel's tray (a status notifier host) going or coming: Qt answers
  // for it as it found it at start, and shows the icon again by itself.
  void panelChanged(bool present);
  // The icon and the tooltip: what the tray shows of the agent at a glance.
  void updateTray(const ContentState& state);
  // Tells what happened since the last state, unless the window shows it.
  void notify(const ContentState& state);
  // Through the desktop's notification service; through the tray icon when
  // none answers.
  void tell(const Notification& notification);

 private slots:
  // The service's news of a notification: clicked (its default action), or gone.
  void notificationClicked(uint id, const QString& action);
  void notificationClosed(uint id);

 private:
  ContentHost& host_;
  QMenu menu_;
  MenuRenderer* menuRenderer_;
  QSystemTrayIcon tray_;
  QDBusServiceWatcher panelWatcher_;
  bool panelGone_ = false;
  Coalescer trayUpdate_;
  std::optional<TrayState> trayState_;
  // What the last notifications were decided on.
  ContentState lastState_;
  std::unique_ptr<AgentWindow> window_;
  // The service's numbers of the agent's notifications still shown.
  QSet<uint> told_;
  bool toldWithoutTray_ = false;
};

}  // namespace sendora
