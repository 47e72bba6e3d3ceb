#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "harness/FailingOpener.h"
#include "support/DesktopOpener.h"

using namespace sendora;

namespace {

// Puts a stand-in xdg-open first on PATH that writes its arguments to a log.
class StandInOpener {
 public:
  StandInOpener() : savedPath_(qgetenv("PATH")) {
    QFile script(folder_.filePath("xdg-open"));
    script.open(QIODevice::WriteOnly);
    // One write per call, so that openers running at once never mix their lines.
    // Each line ends with where the opener's output and errors go.
    script.write(
        "#!/bin/sh\nline=$(printf '%s|' \"$@\")$(readlink /proc/$$/fd/1)'|'$(readlink /proc/$$/fd/2)\n"
        "printf '%s\\n' \"$line\" >> \"$(dirname \"$0\")/log\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(folder_.path()) + ':' + savedPath_);
  }

  ~StandInOpener() { qputenv("PATH", savedPath_); }

  // The sorted lines of the log once it has `lines` of them, or what it has
  // after `milliseconds`. The openers run at once and finish in any order.
  QList<QByteArray> linesOnceThere(int lines, int milliseconds) const {
    QByteArray log;
    for (const QDeadlineTimer deadline(milliseconds); !deadline.hasExpired() && log.count('\n') < lines;
         QThread::msleep(5)) {
      QFile file(folder_.filePath("log"));
      if (file.open(QIODevice::ReadOnly)) log = file.readAll();
    }
    QList<QByteArray> sorted = log.split('\n');
    sorted.removeAll(QByteArray());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  QTemporaryDir folder_;
  QByteArray savedPath_;
};

}  // namespace

// The opener's complaints (no browser on a headless computer) must not land
// in the agent's own output.
TEST(DesktopOpener, HandsAbsoluteUrlsToXdgOpenAsOneArgumentWithItsOutputDiscarded) {
  const StandInOpener opener;
  EXPECT_FALSE(openWithDesktop(QUrl("-n")));
  EXPECT_TRUE(openWithDesktop(QUrl("https://sendora.example/download?a=1&b=two words")));
  EXPECT_TRUE(openWithDesktop(QUrl::fromLocalFile("/home/user/.config/autostart")));
  const QList<QByteArray> expected{"file:///home/user/.config/autostart|/dev/null|/dev/null",
                                   "https://sendora.example/download?a=1&b=two%20words|/dev/null|/dev/null"};
  EXPECT_EQ(opener.linesOnceThere(2, 5000), expected);
  EXPECT_EQ(opener.linesOnceThere(3, 200), expected);  // "-n" never reached it
}

// A server without xdg-utils: the caller learns that nothing opened.
TEST(DesktopOpener, SaysSoWhenNoOpenerCanBeStarted) {
  const QTemporaryDir empty;
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(empty.path()));
  const bool opened = openWithDesktop(QUrl("https://sendora.example/link/1"));
  qputenv("PATH", savedPath);
  EXPECT_FALSE(opened);
}

// xdg-open started, and then found no tool for the address (3) or the tool
// failed (4): told once it has ended, and only then. One that shows the page says nothing.
TEST(DesktopOpener, TellsAnOpenerThatEndedBadly) {
  for (const int status : {3, 4, 0}) {
    const FailingOpener opener(status);
    bool failed = false;
    EXPECT_TRUE(openWithDesktopWatched(QUrl("https://sendora.example/setup"), [&] { failed = true; }));
    EXPECT_FALSE(failed);
    const auto ended = [] { return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(); };
    for (const QDeadlineTimer deadline(5000); !ended() && !deadline.hasExpired(); QThread::msleep(5)) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(ended()) << status;
    EXPECT_EQ(failed, status != 0) << status;
  }
}
