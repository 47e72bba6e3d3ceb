// A status notifier host on the current D-Bus session, as a desktop's panel
// is one: it owns the watcher that a tray icon registers its item with, and
// reads and uses that item as a panel does. It draws nothing; it tells what
// a panel would draw, line by line on its standard output:
//
//   watching            once it owns the watcher's name
//   item SERVICE        when an item registers
//
// and answers these commands, one a line on its standard input:
//
//   menu                the item's menu as a panel shows it, an entry a line
//                       ("+ label" usable, "- label" greyed, "---" a
//                       separator, two spaces more for each submenu), then "end"
//   icon                the sizes of the item's icon pixmaps, "WxH" a line, then "end"
//   activate            a click on the item; "done" once it is sent, then "end"
//   secondary           a middle click on the item; "done" likewise, then "end"
//
// It ends when its standard input ends.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>
#include <cstdio>

namespace {

constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr auto kWatcherPath = "/StatusNotifierWatcher";
constexpr auto kItemInterface = "org.kde.StatusNotifierItem";
constexpr auto kItemPath = "/StatusNotifierItem";
constexpr auto kMenuInterface = "com.canonical.dbusmenu";
constexpr auto kProperties = "org.freedesktop.DBus.Properties";
constexpr int kRootEntry = 0;
constexpr int kWholeTree = -1;

QTextStream& out() {
  static QTextStream stream(stdout);
  return stream;
}

void say(const QString& line) { out() << line << Qt::endl; }

// A dbusmenu label marks its mnemonic with "_" and writes a literal one as "__".
QString shownLabel(const QString& label) {
  QString shown;
  for (qsizetype index = 0; index < label.size(); ++index) {
    if (label[index] != u'_') {
      shown += label[index];
    } else if (index + 1 < label.size() && label[index + 1] == u'_') {
      shown += u'_';
      ++index;
    }
  }
  return shown;
}

// One entry of a dbusmenu layout, (ia{sv}av), and its children, told depth first.
void tellEntry(const QDBusArgument& argument, int depth) {
  int id = 0;
  QVariantMap properties;
  argument.beginStructure();
  argument >> id >> properties;
  QList<QDBusArgument> children;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    children << child.variant().value<QDBusArgument>();
  }
  argument.endArray();
  argument.endStructure();
  if (properties.value("visible", true).toBool() && depth > 0) {
    const QString indent(2 * (depth - 1), u' ');
    if (properties.value("type").toString() == QLatin1String("separator")) {
      say(indent + "---");
    } else {
      const bool enabled = properties.value("enabled", true).toBool();
      say(indent + (enabled ? "+ " : "- ") + shownLabel(properties.value("label").toString()));
    }
  }
  for (const QDBusArgument& child : children) tellEntry(child, depth + 1);
}

// The watcher a panel runs on the session bus: it keeps the items registered with it
// and is its own one host.
class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  QStringList items() const { return items_; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QString lastItem() const { return items_.value(items_.size() - 1); }

 public slots:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // An item may name its service, or only its path on the caller's connection.
    const QString name = service.startsWith(u'/') ? message.service() : service;
    items_ << name;
    say("item " + name);
    emit StatusNotifierItemRegistered(name);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  QStringList items_;
};

QDBusMessage itemProperty(const QString& item, const char* name) {
  QDBusMessage get = QDBusMessage::createMethodCall(item, kItemPath, kProperties, "Get");
  get << QString(kItemInterface) << QString(name);
  return QDBusConnection::sessionBus().call(get);
}

QVariant replied(const QDBusMessage& reply) { return reply.arguments().value(0).value<QDBusVariant>().variant(); }

void tellMenu(const QString& item) {
  const QString path = replied(itemProperty(item, "Menu")).value<QDBusObjectPath>().path();
  QDBusMessage aboutToShow = QDBusMessage::createMethodCall(item, path, kMenuInterface, "AboutToShow");
  aboutToShow << kRootEntry;
  QDBusConnection::sessionBus().call(aboutToShow);
  QDBusMessage layout = QDBusMessage::createMethodCall(item, path, kMenuInterface, "GetLayout");
  layout << kRootEntry << kWholeTree << QStringList();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(layout);
  if (reply.type() == QDBusMessage::ReplyMessage) tellEntry(reply.arguments().value(1).value<QDBusArgument>(), 0);
  say("end");
}

// IconPixmap is a(iiay): width, height and the pixels of each size.
void tellIcon(const QString& item) {
  const QDBusArgument pixmaps = replied(itemProperty(item, "IconPixmap")).value<QDBusArgument>();
  pixmaps.beginArray();
  while (!pixmaps.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray pixels;
    pixmaps.beginStructure();
    pixmaps >> width >> height >> pixels;
    pixmaps.endStructure();
    say(QString("%1x%2").arg(width).arg(height));
  }
  pixmaps.endArray();
  say("end");
}

void click(const QString& item, const char* method) {
  QDBusMessage call = QDBusMessage::createMethodCall(item, kItemPath, kItemInterface, method);
  call << 0 << 0;
  // As panels do, without waiting for an answer.
  if (QDBusConnection::sessionBus().send(call)) say("done");
  say("end");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Watcher watcher;
  if (!bus.registerObject(
          kWatcherPath, &watcher,
          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties) ||
      !bus.registerService(kWatcherService)) {
    std::fputs("status-notifier-host: the watcher's name is taken or no session bus answers\n", stderr);
    return 1;
  }
  say("watching");
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QTextStream commands(stdin);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    QString command;
    if (!commands.readLineInto(&command)) return QCoreApplication::quit();
    const QString item = watcher.lastItem();
    if (command == "menu") return tellMenu(item);
    if (command == "icon") return tellIcon(item);
    if (command == "activate") return click(item, "Activate");
    if (command == "secondary") return click(item, "SecondaryActivate");
    say("unknown " + command);
  });
  return QCoreApplication::exec();
}

#include "status-notifier-host.moc"
