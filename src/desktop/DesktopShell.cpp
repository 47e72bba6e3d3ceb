#include "desktop/DesktopShell.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include "content/AppTitle.h"

namespace sendora {
namespace {

constexpr auto kThemeIcon = "printer";
constexpr auto kBundledIcon = ":/sendora/icons/printer.svg";
constexpr auto kToolTip = "%1\n%2";

}  // namespace

DesktopShell::DesktopShell(ContentHost& host)
    : host_(host),
      menuRenderer_(new MenuRenderer(&menu_, binding())),
      tray_(QIcon::fromTheme(kThemeIcon, QIcon(kBundledIcon))),
      toolTip_([this] { updateToolTip(); }, this) {
  host_.onContentChange(menuRenderer_, [renderer = menuRenderer_] { renderer->scheduleRebuild(); });
  host_.onContentChange(this, [this] { toolTip_.request(); });
  menuRenderer_->rebuild();
  updateToolTip();
  tray_.setContextMenu(&menu_);
  // A click on the icon opens the same menu as the context click.
  connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) menu_.popup(QCursor::pos());
  });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) host_.activated();
  });
  tray_.show();
  host_.setWindowShower([this] { showWindow(); });
}

DesktopShell::~DesktopShell() { host_.setWindowShower(nullptr); }

ContentBinding DesktopShell::binding() {
  return ContentBinding{
      [this] { return host_.contentState(); },
      [this](Action action, bool checked, const QString& subject) { host_.perform(action, checked, subject); }};
}

void DesktopShell::updateToolTip() { tray_.setToolTip(QString(kToolTip).arg(kAppTitle, host_.contentState().status)); }

void DesktopShell::launched() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) showWindow();
}

void DesktopShell::showWindow() {
  if (!window_) {
    window_ = std::make_unique<AgentWindow>(binding());
    host_.onContentChange(window_.get(), [window = window_.get()] { window->scheduleRebuild(); });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
  }
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->show();
  }
  window_->raise();
  window_->activateWindow();
}

}  // namespace sendora
