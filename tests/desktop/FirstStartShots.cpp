// The window at the agent's first start as a person meets it: not linked and
// with no tray, so the shell shows it at launch, where the window manager
// puts it on the screen. The whole screen is kept:
//
//   first_start_shots OUTPUT_PNG
//
// Run it under Xvfb and tests/harness/with-window-manager. Exits 1 when the
// window's frame leaves the screen's available area, when it scrolls while
// the screen has room to show it whole, or when the image cannot be written.
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>

#include "StandInHost.h"
#include "TestDesktop.h"

namespace {

using namespace sendora;
using namespace sendora::testdesktop;

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTextStream errors(stderr);
  if (argc != 2) {
    errors << "usage: first_start_shots OUTPUT_PNG" << Qt::endl;
    return 2;
  }
  int status = 0;
  const auto check = [&](bool ok, const QString& what) {
    if (!ok) {
      errors << "first_start_shots: " << what << Qt::endl;
      status = 1;
    }
  };
  StandInHost host;
  host.state.status = "Not linked";
  host.state.openAtLogin = true;
  host.state.notifications = true;
  DesktopShell shell(host);
  shell.launched();
  check(waitFor([&] { return windowShown(shell) && shell.window()->frameGeometry() != shell.window()->geometry(); }),
        "the window shows at launch, framed by the window manager");
  runFor(kSettleMs);
  const QWidget& window = *shell.window();
  const QRect available = window.screen()->availableGeometry();
  const QRect frame = window.frameGeometry();
  errors << "first_start_shots: the window's frame is " << frame.width() << "x" << frame.height() << " at " << frame.x()
         << "," << frame.y() << " on " << available.width() << "x" << available.height() << Qt::endl;
  check(available.contains(frame), "the window's frame stays on the screen");
  const QScrollArea& scrolling = *window.findChild<QScrollArea*>();
  const int room = available.height() - (frame.height() - window.height());
  check(scrolling.verticalScrollBar()->maximum() == 0 || scrolling.widget()->height() > room,
        "the window scrolls only where the screen has no room for its rows");
  const QString path = QString::fromLocal8Bit(argv[1]);
  check(window.screen()->grabWindow(0).save(path), "the screen's image is written to " + path);
  return status;
}
