// The agent's window as docks and task switchers see it under X11, with the
// application object the desktop plugin makes: the window's class is the one
// its menu entry names (StartupWMClass), the application names that entry
// (its Wayland app id), and the window carries the program's icon.
//
//   window_identity PLUGIN DESKTOP_ENTRY
//
// Exits 1, saying what differs, when one does not hold.
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPluginLoader>
#include <QTextStream>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <memory>

#include "content/DesktopFrontEnd.h"

namespace {

constexpr int kPatienceMs = 10'000;

// The value of `key` in the entry's main group; empty when it has none.
QString entryValue(const QString& entry, const QString& key) {
  QFile file(entry);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    if (line.startsWith(key + '=')) return line.mid(key.size() + 1).trimmed();
  }
  return {};
}

// The bytes of a property of `window`; empty when it has none.
QByteArray property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection, cookie, nullptr), &std::free);
  if (!reply) return {};
  return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    xcb_get_property_value_length(reply.get()));
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

int main(int argc, char** argv) {
  QTextStream errors(stderr);
  if (argc != 3) {
    errors << "usage: window_identity PLUGIN DESKTOP_ENTRY" << Qt::endl;
    return 2;
  }
  const QString entry = QString::fromLocal8Bit(argv[2]);
  QPluginLoader loader(QString::fromLocal8Bit(argv[1]));
  auto* desktop = qobject_cast<sendora::DesktopFrontEnd*>(loader.instance());
  if (desktop == nullptr) {
    errors << "the plugin did not load: " << loader.errorString() << Qt::endl;
    return 1;
  }
  int applicationArgc = 1;
  const std::unique_ptr<QCoreApplication> application = desktop->application(applicationArgc, argv);
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) {
    errors << "not on X11" << Qt::endl;
    return 1;
  }

  QWidget window;
  window.show();
  const QDeadlineTimer deadline(kPatienceMs);
  while (!window.windowHandle()->isExposed() && !deadline.hasExpired()) QCoreApplication::processEvents();

  xcb_connection_t* connection = x11->connection();
  const auto handle = static_cast<xcb_window_t>(window.winId());
  // WM_CLASS holds the instance and then the class, each ended by a zero.
  const QList<QByteArray> wmClass = property(connection, handle, XCB_ATOM_WM_CLASS).split('\0');
  const QString windowClass = wmClass.size() > 1 ? QString::fromUtf8(wmClass[1]) : QString();
  int failures = 0;
  if (windowClass != entryValue(entry, "StartupWMClass")) {
    errors << "the window's class is '" << windowClass << "', the entry's StartupWMClass '"
           << entryValue(entry, "StartupWMClass") << "'" << Qt::endl;
    ++failures;
  }
  if (QGuiApplication::desktopFileName() + ".desktop" != QFileInfo(entry).fileName()) {
    errors << "the application names the entry '" << QGuiApplication::desktopFileName() << "'" << Qt::endl;
    ++failures;
  }
  if (QGuiApplication::windowIcon().isNull() ||
      property(connection, handle, atom(connection, "_NET_WM_ICON")).isEmpty()) {
    errors << "the window has no icon of the program's" << Qt::endl;
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
