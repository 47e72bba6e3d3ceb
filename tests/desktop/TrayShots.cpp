// The tray as a user meets it under X11, with a real XEmbed tray host that
// turns up after the agent has started and real pointer clicks on the icon:
//
//   tray_shots OUTPUT_DIR TRAY_HOST [ARGUMENTS...]
//
// Without a tray the window shows at launch and closing it says once how to
// come back; once the host docks the icon, a click opens the window and the
// context click the menu, which is kept as OUTPUT_DIR/tray-menu.png. The
// docked icon, kept as OUTPUT_DIR/tray-icon.png, must show its drawing as
// drawn, filling the slot the host gave it, whatever the slot's shape and
// the scale. Run it under Xvfb and tests/harness/with-notification-service.
// Exits 1 when a check fails or an image cannot be written.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <algorithm>
#include <cmath>

#include "StandInHost.h"
#include "TestDesktop.h"
#include "desktop/DesktopShell.h"

namespace {

using namespace sendora;
using namespace sendora::testdesktop;

constexpr int kLeftButton = 1;
constexpr int kRightButton = 3;

// The window the tray host embeds: Qt cannot tell where the host put it,
// so the pointer is moved relative to the window itself.
const QWidget* iconWindow() {
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QSystemTrayIconSys")) return widget;
  }
  return nullptr;
}

// A real pointer click on the icon's middle, through the X server's test extension.
bool clickIcon(int button) {
  const QWidget* icon = iconWindow();
  if (!icon) return false;
  return QProcess::execute("xdotool",
                           {"mousemove", "--window", QString::number(icon->winId()), QString::number(icon->width() / 2),
                            QString::number(icon->height() / 2), "click", QString::number(button)}) == 0;
}

// Where the icon's drawing differs from the tray behind it (its corner:
// every state's drawing leaves the top corners empty).
QRect drawnShape(const QImage& icon) {
  constexpr int kDifference = 48;
  const QColor behind = icon.pixelColor(0, 0);
  QRect shape;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      const QColor pixel = icon.pixelColor(x, y);
      if (std::abs(pixel.red() - behind.red()) + std::abs(pixel.green() - behind.green()) +
              std::abs(pixel.blue() - behind.blue()) >
          kDifference)
        shape |= QRect(x, y, 1, 1);
    }
  }
  return shape;
}

// The drawing is 112 wide and 116 high in its 128 square: a squashed icon is
// far wider than high, and one drawn for a smaller slot leaves the slot empty.
bool drawnAtTheSlotsSize(const QImage& icon) {
  constexpr double kDrawnAspect = 112.0 / 116.0;
  constexpr double kAspectSlack = 0.12;
  constexpr double kLeastFill = 0.75;
  const QRect shape = drawnShape(icon);
  if (shape.isEmpty()) return false;
  const double aspect = double(shape.width()) / shape.height();
  QTextStream(stderr) << "tray_shots: the icon's slot is " << icon.width() << "x" << icon.height()
                      << " pixels, its drawing " << shape.width() << "x" << shape.height() << Qt::endl;
  return std::abs(aspect - kDrawnAspect) <= kAspectSlack &&
         std::max(shape.width(), shape.height()) >= kLeastFill * std::min(icon.width(), icon.height());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QTextStream errors(stderr);
  if (argc < 3) {
    errors << "usage: tray_shots OUTPUT_DIR TRAY_HOST [ARGUMENTS...]" << Qt::endl;
    return 2;
  }
  int status = 0;
  const auto check = [&](bool ok, const char* what) {
    if (!ok) {
      errors << "tray_shots: " << what << " (the notification service holds " << received() << ")" << Qt::endl;
      status = 1;
    }
  };
  StandInHost host;
  linkedWithAFailedJob(host.state);
  DesktopShell shell(host);
  shell.launched();
  check(windowShown(shell), "without a tray the window shows at launch");
  check(host.trayShown == false, "the host hears that no tray shows the agent");
  shell.window()->close();
  check(waitForReceived(1), "closing the window without a tray says how to come back");
  shell.showWindow();
  shell.window()->close();
  check(waitForReceived(1), "and says it once");

  QProcess trayHost;
  QStringList arguments;
  for (int index = 3; index < argc; ++index) arguments << QString::fromLocal8Bit(argv[index]);
  trayHost.start(QString::fromLocal8Bit(argv[2]), arguments);
  check(trayHost.waitForStarted(), "the tray host starts");
  const QSystemTrayIcon& icon = *shell.findChild<QSystemTrayIcon*>();
  check(waitFor([&] { return QSystemTrayIcon::isSystemTrayAvailable() && !icon.geometry().isEmpty(); }),
        "the icon docks in a tray that turns up later");
  runFor(kSettleMs);
  const QString output = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(output);
  const QWidget* slot = iconWindow();
  const QImage docked = slot ? QGuiApplication::primaryScreen()->grabWindow(slot->winId()).toImage() : QImage();
  check(docked.save(output + "/tray-icon.png"), "the icon's image is written");
  check(drawnAtTheSlotsSize(docked), "the icon is drawn undistorted at the size of its slot");
  check(clickIcon(kLeftButton) && waitFor([&] { return windowShown(shell); }), "a click on the icon opens the window");
  check(host.trayShown == true, "the host hears that a tray shows the agent");
  if (shell.window()) shell.window()->close();
  check(waitForReceived(1), "with a tray, closing the window tells nothing");
  check(clickIcon(kRightButton) && waitFor([&] { return QApplication::activePopupWidget() == &shell.menu(); }),
        "the context click opens the menu");
  runFor(kSettleMs);
  const QRect shown = shell.menu().geometry();
  const QImage menu =
      QGuiApplication::primaryScreen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).toImage();
  shell.menu().hide();
  check(!menu.isNull() && menu.save(output + "/tray-menu.png"), "the menu's image is written");
  trayHost.terminate();
  trayHost.waitForFinished();
  return status;
}
