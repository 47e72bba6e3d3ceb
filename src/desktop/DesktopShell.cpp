#include "desktop/DesktopShell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <algorithm>

#include "content/AppTitle.h"

namespace sendora {
namespace {

constexpr auto kToolTip = "%1\n%2";
// Each state's icon by its theme name, with the agent's own drawing where the
// theme has none (the package installs them into hicolor).
constexpr auto kIconName = "com.orvane.sendora.agent-%1";
constexpr auto kBundledIcon = ":/sendora/icons/com.orvane.sendora.agent-%1.svg";

// The desktop's notification service; Qt's tray icon reaches it only where
// the tray is a status notifier host, which many desktops lack.
constexpr auto kNotificationService = "org.freedesktop.Notifications";
constexpr auto kNotificationPath = "/org/freedesktop/Notifications";
constexpr auto kNotify = "Notify";
constexpr auto kActionInvoked = "ActionInvoked";
constexpr auto kNotificationClosed = "NotificationClosed";
// What a panel's tray registers with; the icon is an item on the bus while it is there.
constexpr auto kPanelWatcher = "org.kde.StatusNotifierWatcher";
// The action the service runs when the notification itself is clicked.
constexpr auto kDefaultAction = "default";
// The service's own time for a notification to stay.
constexpr int kServiceTimeout = -1;

const char* iconSuffix(TrayState state) {
  switch (state) {
    case TrayState::linked:
      return "linked";
    case TrayState::linking:
      return "linking";
    case TrayState::attention:
      break;
  }
  return "attention";
}

QString iconName(TrayState state) { return QString(kIconName).arg(QString::fromLatin1(iconSuffix(state))); }

QIcon iconFor(TrayState state) {
  const QString suffix = QString::fromLatin1(iconSuffix(state));
  return QIcon::fromTheme(iconName(state), QIcon(QString(kBundledIcon).arg(suffix)));
}

// Sizes in pixels that tray hosts ask for: XEmbed slots of panels at scale 1
// and 2, and those a status notifier host is sent (Qt sends none above 64).
constexpr int kTraySizes[] = {16, 22, 24, 32, 44, 48, 64, 128};

// A tray draws the icon into the slot it gives it, seldom a square one (44×22
// pixels on a panel at scale 2), and the theme's scalable icon is stretched
// to fill it. Pixmaps keep their shape and are drawn at the slot's pixels.
QIcon trayIconFor(TrayState state) {
  const QIcon drawing = iconFor(state);
  QIcon icon;
  for (const int size : kTraySizes) icon.addPixmap(drawing.pixmap(QSize(size, size), 1.0));
  return icon;
}

}  // namespace

DesktopShell::DesktopShell(ContentHost& host)
    : host_(host),
      menuRenderer_(new MenuRenderer(&menu_, binding())),
      tray_(this),
      panelWatcher_(kPanelWatcher, QDBusConnection::sessionBus(),
                    QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration),
      trayUpdate_(
          [this] {
            const ContentState state = host_.contentState();
            updateTray(state);
            notify(state);
          },
          this),
      lastState_(host_.contentState()) {
  host_.onContentChange(menuRenderer_, [renderer = menuRenderer_] { renderer->scheduleRebuild(); });
  host_.onContentChange(this, [this] { trayUpdate_.request(); });
  // The menu first goes to the tray, which decides how it is drawn: by Qt,
  // or by a panel that is sent it over D-Bus.
  tray_.setContextMenu(&menu_);
  menuRenderer_->rebuild();
  updateTray(lastState_);
  // As tray programs do, activating the icon (a click, a double or a middle
  // click) brings the window back; the context click opens the menu.
  connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Context) showWindow();
  });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) host_.activated();
  });
  tray_.show();
  connect(&tray_, &QSystemTrayIcon::messageClicked, this, &DesktopShell::showWindow);
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.connect(kNotificationService, kNotificationPath, kNotificationService, kActionInvoked, this,
              SLOT(notificationClicked(uint, QString)));
  bus.connect(kNotificationService, kNotificationPath, kNotificationService, kNotificationClosed, this,
              SLOT(notificationClosed(uint)));
  host_.setWindowShower([this] { showWindow(); });
  connect(&panelWatcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { panelChanged(true); });
  connect(&panelWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { panelChanged(false); });
}

DesktopShell::~DesktopShell() { host_.setWindowShower(nullptr); }

ContentBinding DesktopShell::binding() {
  return ContentBinding{
      [this] { return host_.contentState(); },
      [this](Action action, bool checked, const QString& subject) { host_.perform(action, checked, subject); }};
}

void DesktopShell::updateTray(const ContentState& state) {
  tray_.setToolTip(QString(kToolTip).arg(kAppTitle, state.status));
  const TrayState shown = trayState(state);
  if (shown == trayState_) return;
  trayState_ = shown;
  tray_.setIcon(trayIconFor(shown));
}

void DesktopShell::notify(const ContentState& state) {
  const QList<Notification> notifications = notificationsBetween(lastState_, state);
  lastState_ = state;
  // The open window shows it all already.
  if (window_ && window_->isVisible()) return;
  for (const Notification& notification : notifications) tell(notification);
}

void DesktopShell::tell(const Notification& notification) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kNotificationService, kNotificationPath, kNotificationService, kNotify);
  // The service reads the body as markup: a reason naming "A & B" is shown as written.
  call << QString(kAppTitle) << 0U << iconName(TrayState::attention) << notification.title
       << notification.body.toHtmlEscaped() << QStringList{kDefaultAction, kOpenWindow} << QVariantMap()
       << kServiceTimeout;
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (done->isError()) {
      tray_.showMessage(notification.title, notification.body, iconFor(TrayState::attention));
      return;
    }
    told_.insert(done->reply().arguments().value(0).toUInt());
  });
}

void DesktopShell::notificationClicked(uint id, const QString& action) {
  // The service tells every program of every click: only the agent's own count.
  if (told_.contains(id) && action == QLatin1String(kDefaultAction)) showWindow();
}

void DesktopShell::notificationClosed(uint id) { told_.remove(id); }

// Qt tells no one when a tray comes or goes (it re-docks the icon itself),
// so the desktop is asked whenever the answer matters: at launch, when the
// window opens and when it closes, and when a panel's tray comes or goes,
// which the bus does tell.
bool DesktopShell::checkTray() {
  // Only a panel's tray is sent the menu (over D-Bus) rather than drawing it through Qt.
  const bool panelsTray = menu_.platformMenu() != nullptr;
  const bool shown = QSystemTrayIcon::isSystemTrayAvailable() && !(panelsTray && panelGone_);
  host_.setTrayShown(shown);
  return shown;
}

void DesktopShell::panelChanged(bool present) {
  panelGone_ = !present;
  if (!checkTray() && !(window_ && window_->isVisible())) sayHowToComeBack();
}

void DesktopShell::sayHowToComeBack() {
  if (toldWithoutTray_) return;
  toldWithoutTray_ = true;
  tell(runningWithoutTray());
}

void DesktopShell::launched() {
  if (!checkTray()) showWindow();
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close && !checkTray()) sayHowToComeBack();
  return QObject::eventFilter(watched, event);
}

void DesktopShell::showWindow() {
  if (!window_) {
    window_ = std::make_unique<AgentWindow>(binding());
    host_.onContentChange(window_.get(), [window = window_.get()] { window->scheduleRebuild(); });
    window_->installEventFilter(this);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // Centred, but never with its title bar above the screen's top.
      const QRect available = screen->availableGeometry();
      window_->fitTo(available);
      const QPoint centred = available.center() - window_->rect().center();
      window_->move(centred.x(), std::max(centred.y(), available.top()));
    }
  }
  checkTray();
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->show();
  }
  window_->raise();
  window_->activateWindow();
}

}  // namespace sendora
