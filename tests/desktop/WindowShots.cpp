// Renders the agent's window and its tray menu in their main states to PNG
// files, for the README and for a person to look at:
//
//   window_shots OUTPUT_FOLDER
//
// Exits 1 when an image cannot be written or comes out blank (a single colour).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QTextStream>
#include <QToolTip>
#include <functional>

#include "desktop/AgentWindow.h"
#include "desktop/MenuRenderer.h"

namespace {

using namespace sendora;

LocalPrinter printer(const QString& name, const QString& displayName, bool isDefault) {
  return LocalPrinter{name, displayName, isDefault, "idle", "", "", "network"};
}

AppVersionInfo newVersion() {
  return AppVersionInfo{"1.2.0", "1.1.0", QUrl("https://sendora.app/download"),
                        QString("Faster linking.\nClearer messages when a printer needs attention.")};
}

ContentState notLinked() {
  ContentState state;
  state.status = "Not linked";
  state.openAtLogin = true;
  return state;
}

ContentState linking() {
  ContentState state = notLinked();
  state.isLinking = true;
  state.notice = "Approve this computer in your browser.";
  state.approvalPage = "https://sendora.app/link/5Kq2vX9d";
  return state;
}

ContentState linked() {
  ContentState state = notLinked();
  state.status = "Linked as Front Desk — 3 printers";
  state.notice = "Linked ✓ — you can close this window. Sendora keeps running in the tray.";
  state.deviceName = "Front Desk";
  state.printers = {printer("Office_Laser", "Office Laser", true), printer("Label_Printer", "Label Printer", false),
                    printer("Sendora_PDF", "Sendora PDF", false)};
  state.recentJobs = {RecentJob{42, "Invoice 2041.pdf", "printing", "Front_Desk", ""},
                      RecentJob{41, "Shipping labels", "done", "Front_Desk", ""},
                      RecentJob{40, "Menu draft", "failed", "Front_Desk", "The printer is out of paper"}};
  return state;
}

ContentState updateAvailable() {
  ContentState state = linked();
  state.notice.reset();
  state.hasUpdate = true;
  state.updateInfo = newVersion();
  return state;
}

ContentState unsupported() {
  ContentState state = updateAvailable();
  state.needsAttention = true;
  return state;
}

// A printer the user does not share, as the window, the menu and the
// printers dialog show it.
ContentState oneNotShared() {
  ContentState state = linked();
  state.notice.reset();
  state.sharing.unsharedPrinters = QStringList{"Label_Printer"};
  return state;
}

// The dialog that "Choose printers…" opens over the window.
QImage printerChoicesImage(AgentWindow& window) {
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Choose printers…")) button->click();
  }
  QApplication::processEvents();
  return window.printerChoices() ? window.printerChoices()->grab().toImage() : QImage();
}

// The tray menu as the desktop would show it: the same rows, drawn as a menu.
QImage menuImage(const std::function<ContentState()>& state) {
  QMenu menu;
  MenuRenderer renderer(&menu, ContentBinding{state, [](Action, bool, const QString&) {}});
  renderer.rebuild();
  menu.adjustSize();
  return menu.grab().toImage();
}

// The failed job's row with its reason shown on hover, as a person sees it:
// the screen under the window and the tooltip.
QImage failedJobToolTipImage(AgentWindow& window) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->toolTip().isEmpty()) continue;
    window.findChild<QScrollArea*>({}, Qt::FindDirectChildrenOnly)->ensureWidgetVisible(label);
    QApplication::processEvents();
    QToolTip::showText(label->mapToGlobal(label->rect().center()), label->toolTip(), label);
    QApplication::processEvents();
    QWidget* tip = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
    }
    if (!tip) return {};
    const QRect area = window.frameGeometry().united(tip->geometry());
    return window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  }
  return {};
}

// Each state of the tray icon, small as a tray draws it, at scale 1 and 2.
QImage trayIconsImage() {
  constexpr int kIcon = 22, kGap = 12;
  const char* states[] = {"linked", "attention", "linking"};
  QImage image(QSize(3 * (2 * kIcon + kGap) + kGap, 2 * kIcon + 2 * kGap), QImage::Format_ARGB32);
  image.fill(QColor("#2e3436"));
  QPainter painter(&image);
  int x = kGap;
  for (const char* state : states) {
    const QIcon icon(QString(":/sendora/icons/com.orvane.sendora.agent-%1.svg").arg(state));
    painter.drawPixmap(x, kGap + kIcon / 2, icon.pixmap(QSize(kIcon, kIcon), 1));
    // Scale 2 drawn at its device pixels, to show it is crisp, not enlarged.
    painter.drawImage(QPoint(x + kIcon + kGap / 2, kGap), icon.pixmap(QSize(kIcon, kIcon), 2).toImage());
    x += 2 * kIcon + kGap;
  }
  return image;
}

bool isBlank(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  }
  return colours.size() < 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTextStream errors(stderr);
  if (argc != 2) {
    errors << "usage: window_shots OUTPUT_FOLDER" << Qt::endl;
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(folder.path());
  const std::pair<const char*, std::function<ContentState()>> states[] = {
      {"not-linked", notLinked},    {"linking", linking},
      {"linked", linked},           {"update-available", updateAvailable},
      {"unsupported", unsupported}, {"one-not-shared", oneNotShared},
  };
  int status = 0;
  const auto keep = [&](const QImage& image, const QString& file) {
    const QString path = folder.filePath(file);
    if (isBlank(image) || !image.save(path)) {
      errors << "window_shots: " << path << " is blank or could not be written" << Qt::endl;
      status = 1;
    }
  };
  for (const auto& [name, state] : states) {
    AgentWindow window(ContentBinding{state, [](Action, bool, const QString&) {}});
    // As the shell sizes it for the screen it opens on.
    window.fitTo(QGuiApplication::primaryScreen()->availableGeometry());
    window.show();
    QApplication::processEvents();
    keep(window.grab().toImage(), QStringLiteral("window-%1.png").arg(name));
    keep(menuImage(state), QStringLiteral("menu-%1.png").arg(name));
    if (QLatin1String(name) == QLatin1String("one-not-shared"))
      keep(printerChoicesImage(window), QStringLiteral("printer-choices.png"));
    if (QLatin1String(name) == QLatin1String("linked"))
      keep(failedJobToolTipImage(window), QStringLiteral("window-failed-job-tooltip.png"));
  }
  keep(trayIconsImage(), QStringLiteral("tray-icons.png"));
  return status;
}
