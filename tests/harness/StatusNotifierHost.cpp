/*
 * Drives a helper process through its standard streams, a text line at a time. Construction waits
 * for the helper's greeting; each later query writes a command and gathers reply lines up to an
 * end marker. All reading goes through one method that keeps the caller's events turning.
 */
#include "harness/StatusNotifierHost.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace sendora::harness {
namespace {

constexpr int kAnswerMs = 5000;
constexpr int kPollMs = 5;
constexpr int kEndMs = 2000;
constexpr auto kEnd = "end";

}  // namespace

StatusNotifierHost::StatusNotifierHost() {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(SENDORA_STATUS_NOTIFIER_HOST_EXECUTABLE, QStringList());
  watching_ = process_.waitForStarted() && nextLine() == QLatin1String("watching");
}

StatusNotifierHost::~StatusNotifierHost() {
  // Its input ending is its signal to end.
  process_.closeWriteChannel();
  if (!process_.waitForFinished(kEndMs)) {
    process_.kill();
    process_.waitForFinished();
  }
}

QString StatusNotifierHost::nextLine() {
  const QDeadlineTimer deadline(kAnswerMs);
  // Blocks at most 5 ms a turn, so the caller's tray item can answer the helper meanwhile. The 5
  // second limit is for each line, not the whole reply.
  while (!process_.canReadLine() && !deadline.hasExpired() && process_.state() == QProcess::Running) {
    QCoreApplication::processEvents();
    process_.waitForReadyRead(kPollMs);
  }
  if (!process_.canReadLine()) return {};
  return QString::fromUtf8(process_.readLine()).chopped(1);
}

QString StatusNotifierHost::awaitItem() {
  const QString line = nextLine();
  return line.startsWith(QLatin1String("item ")) ? line.mid(5) : QString();
}

QStringList StatusNotifierHost::ask(const QByteArray& command) {
  process_.write(command + '\n');
  QStringList lines;
  // A null line (time ran out or the helper ended) also ends the reply, with the lines gathered so
  // far.
  for (QString line = nextLine(); !line.isNull() && line != QLatin1String(kEnd); line = nextLine()) lines << line;
  return lines;
}

QStringList StatusNotifierHost::menu() { return ask("menu"); }

QStringList StatusNotifierHost::iconSizes() { return ask("icon"); }

bool StatusNotifierHost::activate() { return ask("activate") == QStringList{"done"}; }

bool StatusNotifierHost::secondaryActivate() { return ask("secondary") == QStringList{"done"}; }

}  // namespace sendora::harness
