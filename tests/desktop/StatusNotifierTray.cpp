// The tray on a desktop whose panel is a status notifier host (KDE, Xfce, a
// GNOME extension): the icon is an item on the session bus, its menu is
// exported over dbusmenu, and the panel draws both itself.
//
//   status_notifier_tray
//
// A host of the harness's own registers as the panel would, then reads the
// menu and clicks the item as the panel does. The menu must carry a failed
// job's reason on lines a panel draws (panels show no tooltips), the entry
// that opens the window, and names as they are written; a click and a middle click open the window; the
// icon comes square at the sizes panels draw. A panel that goes while the
// window is closed leaves a notification of how to come back, and the icon
// returns to one that turns up again. Run it under Xvfb in a private D-Bus
// session with tests/harness/with-notification-service. Exits 1 when a check
// fails; prints the menu as the panel got it.
#include <QApplication>
#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <optional>

#include "StandInHost.h"
#include "TestDesktop.h"
#include "harness/StatusNotifierHost.h"

namespace {

using namespace sendora;
using namespace sendora::testdesktop;

constexpr auto kOpenWindowEntry = "+ Open Sendora window";
constexpr auto kFailedJobEntry = "- Invoices & receipts.pdf — failed";
constexpr auto kGreyed = "- ";
// Names with an underscore, which dbusmenu reads as the mark of a mnemonic.
constexpr auto kUnderscoredEntry = "- Q3_summary.pdf — done";
constexpr auto kUnderscoredChoice = "  + Back_Office";

// The greyed entries straight after `entry`, as one text.
QString linesUnder(const QStringList& menu, const QString& entry) {
  QStringList lines;
  for (qsizetype index = menu.indexOf(entry) + 1; index > 0 && index < menu.size(); ++index) {
    if (!menu[index].startsWith(kGreyed)) break;
    lines << menu[index].mid(2);
  }
  return lines.join(u' ');
}

// Panels draw the pixmap nearest their slot: each must keep the drawing's
// square, and those of a panel at scale 1 and 2 must be there.
bool squareAtPanelSizes(const QStringList& sizes) {
  static const QRegularExpression square(QStringLiteral("^(\\d+)x\\1$"));
  return !sizes.isEmpty() &&
         std::all_of(sizes.begin(), sizes.end(), [](const QString& size) { return square.match(size).hasMatch(); }) &&
         sizes.contains("22x22") && sizes.contains("44x44");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QTextStream errors(stderr);
  int status = 0;
  const auto check = [&](bool ok, const char* what) {
    if (!ok) {
      errors << "status_notifier_tray: " << what << Qt::endl;
      status = 1;
    }
  };
  std::optional<harness::StatusNotifierHost> panel;
  panel.emplace();
  check(panel->isWatching(), "the panel watches for items");
  StandInHost host;
  linkedWithAFailedJob(host.state);
  host.state.recentJobs.prepend(RecentJob{42, "Q3_summary.pdf", "done", "Front_Desk", ""});
  host.state.printers << LocalPrinter{"Back_Office", "Back_Office", false, "idle", "", "", "usb"};
  DesktopShell shell(host);
  shell.launched();
  check(!panel->awaitItem().isEmpty(), "the tray icon registers its item with the panel");
  check(host.trayShown == true, "the host hears that a tray shows the agent");
  check(!windowShown(shell), "with a tray, no window shows at launch");

  const QStringList menu = panel->menu();
  QTextStream(stdout) << menu.join(u'\n') << Qt::endl;
  check(menu.contains(kOpenWindowEntry), "the menu has the entry that opens the window");
  check(linesUnder(menu, kFailedJobEntry) == kPausedReason, "the failed job's reason is drawn beneath it");
  check(menu.contains(kUnderscoredEntry) && menu.contains(kUnderscoredChoice),
        "entries show their underscores as written");
  const QStringList sizes = panel->iconSizes();
  check(squareAtPanelSizes(sizes), qPrintable("the icon is square at the panel's sizes: " + sizes.join(u' ')));

  check(panel->activate() && waitFor([&] { return windowShown(shell); }), "a click on the item opens the window");
  if (shell.window()) shell.window()->close();
  check(panel->secondaryActivate() && waitFor([&] { return windowShown(shell); }),
        "a middle click on the item opens the window");

  // The panel ends (its program quits or crashes) while the window is closed.
  if (shell.window()) shell.window()->close();
  check(waitForReceived(0), "with a panel, closing the window tells nothing");
  panel.reset();
  check(waitForReceived(1), "a panel that goes leaves word of how to come back");
  check(host.trayShown == false, "the host hears that no tray shows the agent");
  panel.emplace();
  check(!panel->awaitItem().isEmpty(), "the item registers again with a panel that turns up");
  check(waitFor([&] { return host.trayShown == true; }), "the host hears that a tray shows the agent again");
  return status;
}
