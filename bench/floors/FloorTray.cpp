// The floor of the desktop agent's memory: a program that loads the
// libraries the desktop agent loads (it is linked with all of them), does
// the agent's start-up work (FloorWork.h), and shows a tray icon from the
// theme with an SVG of its own to fall back on, its menu and a window of
// rows, with nothing of ours. Prints "RESIDENT_KIB ANONYMOUS_KIB" three
// seconds after the work is done.
//
//   floor_tray ORIGIN AUTHORITY_PEM [LIBRARIES_FILE]
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

#include "FloorMemory.h"
#include "FloorWork.h"

namespace {

constexpr int kSettleMs = 3000;
// About as many as the agent's menu and window show for a few printers.
constexpr int kRows = 12;

void fill(QMenu& menu, QWidget& window) {
  auto* layout = new QVBoxLayout(&window);
  for (int row = 0; row < kRows; ++row) {
    const QString text = QString("Row %1 of the agent's content").arg(row);
    if (row % 4 == 3) {
      menu.addSeparator();
      layout->addWidget(new QPushButton(text));
    } else {
      menu.addAction(text)->setEnabled(row % 2 == 0);
      layout->addWidget(new QLabel(text));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: floor_tray ORIGIN AUTHORITY_PEM [LIBRARIES_FILE]\n");
    return 2;
  }
  const QIcon icon = QIcon::fromTheme("printer", QIcon(SENDORA_FLOOR_ICON));
  QApplication::setWindowIcon(icon);
  QSystemTrayIcon tray(icon);
  QMenu menu;
  QWidget window;
  fill(menu, window);
  tray.setContextMenu(&menu);
  tray.show();
  window.show();
  const QString libraries = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
  floors::runStartUpWork(QUrl(QString::fromLocal8Bit(argv[1])), QString::fromLocal8Bit(argv[2]),
                         [&app, libraries](bool) {
                           QTimer::singleShot(kSettleMs, &app, [libraries] {
                             if (!libraries.isEmpty()) floors::printMappedLibraries(libraries);
                             floors::printMemory();
                             QCoreApplication::quit();
                           });
                         });
  return QApplication::exec();
}
