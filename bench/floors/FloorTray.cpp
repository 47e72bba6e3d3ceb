// The resident memory of a tray icon and a small window shown, with nothing
// of ours: what Qt Widgets and the platform plugin cost on this display.
// Prints "RESIDENT_KIB ANONYMOUS_KIB" after three seconds.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "FloorMemory.h"

namespace {

constexpr int kSettleMs = 3000;
constexpr int kIconSize = 22;

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(Qt::darkBlue);
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.show();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("A small window"));
  window.show();
  QTimer::singleShot(kSettleMs, &app, [] {
    floors::printMemory();
    QCoreApplication::quit();
  });
  return QApplication::exec();
}
