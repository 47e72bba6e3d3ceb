#include "desktop/DesktopPlugin.h"

#include <QApplication>
#include <QIcon>

#include "desktop/DesktopShell.h"
#include "support/AgentIdentity.h"

namespace sendora {
namespace {

// The program's icon from the theme, with the agent's own drawing where the
// theme has none (the package installs it into hicolor).
constexpr auto kBundledAppIcon = ":/sendora/icons/com.orvane.sendora.agent.svg";
// The X11 class of the agent's windows (Qt takes the application's name),
// which the menu entry names as its StartupWMClass: the program's name,
// whatever the file that started it is called.
constexpr auto kWindowClass = "sendora-agent";

}  // namespace

std::unique_ptr<QCoreApplication> DesktopPlugin::application(int& argc, char** argv) {
  auto application = std::make_unique<QApplication>(argc, argv);
  // The agent lives in the tray: closing its window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // Docks and task switchers find the window's menu entry (and its icon) by
  // the entry's name, the Wayland app id, and under X11 by the window's class.
  QGuiApplication::setDesktopFileName(kAgentIdentifier);
  QCoreApplication::setApplicationName(kWindowClass);
  QApplication::setWindowIcon(QIcon::fromTheme(kAgentIdentifier, QIcon(kBundledAppIcon)));
  return application;
}

std::unique_ptr<FrontEnd> DesktopPlugin::frontEnd(ContentHost& host) { return std::make_unique<DesktopShell>(host); }

}  // namespace sendora
