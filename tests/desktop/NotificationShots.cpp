// Sends the desktop's notifications through the tray's shell to the real
// notification service on this test's private session bus, checks that each
// event is told once and only while the window is closed, that a click opens
// the window, and keeps a screenshot of one for a person to look at:
//
//   notification_shots OUTPUT_FILE
//
// Run it under Xvfb and tests/harness/with-notification-service. Exits 1
// when a check fails or the image cannot be written or comes out blank.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTextStream>

#include "StandInHost.h"
#include "TestDesktop.h"
#include "desktop/DesktopShell.h"

namespace {

using namespace sendora;
using namespace sendora::testdesktop;

// The screen cut to what is drawn on it: the notification's window.
QImage drawnPart() {
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  const QRgb background = screen.pixel(0, screen.height() - 1);
  QRect drawn;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      if (screen.pixel(x, y) != background) drawn |= QRect(x, y, 1, 1);
    }
  }
  return drawn.isEmpty() ? QImage() : screen.copy(drawn.adjusted(-8, -8, 8, 8));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTextStream errors(stderr);
  if (argc != 2) {
    errors << "usage: notification_shots OUTPUT_FILE" << Qt::endl;
    return 2;
  }
  int status = 0;
  const auto check = [&](bool ok, const char* what) {
    if (!ok) {
      errors << "notification_shots: " << what << " (the service holds " << received() << ")" << Qt::endl;
      status = 1;
    }
  };
  StandInHost host;
  host.state.status = "Linked as Front Desk — 3 printers";
  host.state.deviceName = "Front Desk";
  host.state.printers = {LocalPrinter{"Front_Desk", "Front Desk Laser", true, "idle", "", "", "usb"}};
  DesktopShell shell(host);
  host.change([](ContentState& s) {
    s.recentJobs = {
        RecentJob{41, "Invoices & receipts.pdf", "failed", "Front_Desk", "Printer not found on this computer"}};
  });
  check(waitForReceived(1), "a failed job is told");
  const QImage shot = drawnPart();
  clickFirstNotification();
  check(waitFor([&] { return shell.window() && shell.window()->isVisible(); }), "a click opens the window");
  check(closeAllAndReadSummaries().value(0) == "Invoices & receipts.pdf on Front Desk Laser — failed",
        "the notification names the job and the printer");
  if (shell.window()) shell.window()->hide();
  host.change([](ContentState& s) { s.status = "Offline — retrying"; });
  check(waitForReceived(1), "a failed job is told once");
  host.change([](ContentState& s) {
    s.recentJobs.prepend(RecentJob{42, "Shipping labels", "done", "Front_Desk", ""});
  });
  check(waitForReceived(1), "a printed job is not told");
  shell.showWindow();
  host.change([](ContentState& s) { s.needsAttention = true; });
  check(waitForReceived(1), "nothing is told while the window is open");
  shell.window()->hide();
  host.change([](ContentState& s) {
    s.notifications = false;
    s.notice = "The Sendora service ended this computer's link. Link again to print here.";
  });
  check(waitForReceived(1), "nothing is told while notifications are off");
  host.change([](ContentState& s) {
    s.notifications = true;
    s.notice = std::nullopt;
    s.deviceName = std::nullopt;
  });
  check(waitForReceived(1), "turning them on again tells nothing of the past");
  host.change(
      [](ContentState& s) { s.notice = "The Sendora service ended this computer's link. Link again to print here."; });
  check(waitForReceived(2), "the service ending the link is told");
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) {
    errors << "notification_shots: " << argv[1] << " is blank or could not be written" << Qt::endl;
    status = 1;
  }
  return status;
}
