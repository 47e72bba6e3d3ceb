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
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QImage>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <functional>

#include "desktop/DesktopShell.h"

namespace {

using namespace sendora;

constexpr int kWaitMs = 5000;
// Long enough for a notification sent by mistake to reach the service.
constexpr int kSettleMs = 300;
constexpr int kPollMs = 10;

// Stands where the models stand: the state the shell reads, changed by hand.
class Host : public ContentHost {
 public:
  ContentState state;

  ContentState contentState() override { return state; }
  void perform(Action, bool, const QString&) override {}
  void onContentChange(QObject* context, const std::function<void()>& react) override {
    // Every context here lives as long as the host.
    Q_UNUSED(context);
    reacts_.push_back(react);
  }
  void setWindowShower(std::function<void()>) override {}
  void activated() override {}

  void change(const std::function<void(ContentState&)>& edit) {
    edit(state);
    for (const auto& react : reacts_) react();
  }

 private:
  std::vector<std::function<void()>> reacts_;
};

// How many notifications the service has taken: shown, waiting and closed.
uint received() {
  uint count = 0;
  for (const char* property : {"displayedLength", "waitingLength", "historyLength"}) {
    QDBusMessage get = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.dunstproject.cmd0") << QString(property);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    if (reply.type() == QDBusMessage::ReplyMessage)
      count += reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
  }
  return count;
}

void runFor(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QApplication::processEvents();
    QThread::msleep(kPollMs);
  }
}

bool waitForReceived(uint count) {
  const QDeadlineTimer deadline(kWaitMs);
  while (received() < count && !deadline.hasExpired()) runFor(kPollMs);
  runFor(kSettleMs);
  return received() == count;
}

// What a click on the notification shown first does: the service runs its default action.
void clickFirstNotification() {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.dunstproject.cmd0", "NotificationAction");
  call << 0U;
  QDBusConnection::sessionBus().call(call);
}

bool waitFor(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(kWaitMs);
  while (!done() && !deadline.hasExpired()) runFor(kPollMs);
  return done();
}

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
  Host host;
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
