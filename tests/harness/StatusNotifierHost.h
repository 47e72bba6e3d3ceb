#pragma once

#include <QProcess>
#include <QStringList>

namespace sendora::harness {

// A desktop's status notifier host (the panel of KDE, Xfce or a GNOME
// extension) on the current D-Bus session: a program of its own that owns
// the watcher a tray icon registers with and reads and clicks the item as a
// panel does. Make it before the tray icon: Qt looks for a watcher once, when
// the first icon is made. It goes with this object.
//
// Its answers are awaited with the caller's event loop turning, since the
// item it asks lives there.
class StatusNotifierHost {
 public:
  StatusNotifierHost();
  ~StatusNotifierHost();
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  // Whether it owns the watcher's name.
  bool isWatching() const { return watching_; }
  // Waits for an item to register; its service, or empty when none did.
  QString awaitItem();
  // The item's menu as a panel shows it: "+ label" for a usable entry,
  // "- label" for a greyed one, "---" for a separator, indented by two
  // spaces for each submenu.
  QStringList menu();
  // The sizes of the item's icon pixmaps, as "WxH".
  QStringList iconSizes();
  // A click and a middle click on the item.
  bool activate();
  bool secondaryActivate();

 private:
  // The next line it says, or a null string when it says none in time.
  QString nextLine();
  QStringList ask(const QByteArray& command);

  QProcess process_;
  bool watching_ = false;
};

}  // namespace sendora::harness
