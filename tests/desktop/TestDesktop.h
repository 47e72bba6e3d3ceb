#pragma once

// Waiting on the real parts of a desktop under Xvfb: the event loop, and the
// notification service (dunst) on the test's private session bus.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <functional>

#include "desktop/DesktopShell.h"

namespace sendora::testdesktop {

inline constexpr int kWaitMs = 5000;
// Long enough for a notification sent by mistake to reach the service.
inline constexpr int kSettleMs = 300;
inline constexpr int kPollMs = 10;

// How many notifications the service has taken: shown, waiting and closed.
inline uint received() {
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

// Closes what the service shows, which keeps it in its history, and gives
// the summaries of every notification it took, newest first.
inline QStringList closeAllAndReadSummaries() {
  const auto dunstCall = [](const char* method) {
    return QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.dunstproject.cmd0", method));
  };
  dunstCall("NotificationCloseAll");
  const QDBusArgument history = dunstCall("NotificationListHistory").arguments().value(0).value<QDBusArgument>();
  QStringList summaries;
  history.beginArray();
  while (!history.atEnd()) {
    QVariantMap notification;
    history >> notification;
    summaries << notification.value("summary").toString();
  }
  history.endArray();
  return summaries;
}

inline void runFor(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QApplication::processEvents();
    QThread::msleep(kPollMs);
  }
}

inline bool waitForReceived(uint count) {
  const QDeadlineTimer deadline(kWaitMs);
  while (received() < count && !deadline.hasExpired()) runFor(kPollMs);
  runFor(kSettleMs);
  return received() == count;
}

// What a click on the notification shown first does: the service runs its default action.
inline void clickFirstNotification() {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.dunstproject.cmd0", "NotificationAction");
  call << 0U;
  QDBusConnection::sessionBus().call(call);
}

inline bool waitFor(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(kWaitMs);
  while (!done() && !deadline.hasExpired()) runFor(kPollMs);
  return done();
}

inline bool windowShown(const DesktopShell& shell) { return shell.window() && shell.window()->isVisible(); }

}  // namespace sendora::testdesktop
