#include "desktop/DesktopPlugin.h"

#include <QApplication>

#include "desktop/DesktopShell.h"

namespace sendora {

std::unique_ptr<QCoreApplication> DesktopPlugin::application(int& argc, char** argv) {
  auto application = std::make_unique<QApplication>(argc, argv);
  // The agent lives in the tray: closing its window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  return application;
}

std::unique_ptr<FrontEnd> DesktopPlugin::frontEnd(ContentHost& host) { return std::make_unique<DesktopShell>(host); }

}  // namespace sendora
