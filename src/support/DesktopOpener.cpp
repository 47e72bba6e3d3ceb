#include "support/DesktopOpener.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

namespace sendora {
namespace {

const QString kOpener = QStringLiteral("xdg-open");

}  // namespace

bool openWithDesktop(const QUrl& url) {
  return openWithDesktopWatched(url, [] {});
}

bool openWithDesktopWatched(const QUrl& url, std::function<void()> failed) {
  if (!url.isValid() || url.isRelative()) return false;
  // Owned by the application, which reaps an opener that outlasts it.
  auto* opener = new QProcess(QCoreApplication::instance());
  opener->setProgram(kOpener);
  opener->setArguments(QStringList(openedForm(url)));
  // Its complaints (no browser on a headless computer) are not the agent's
  // output: headless mode prints only notices and status lines.
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(opener, &QProcess::finished, opener,
                   [opener, failed = std::move(failed)](int status, QProcess::ExitStatus exit) {
                     opener->deleteLater();
                     if (exit != QProcess::NormalExit || status != 0) failed();
                   });
  opener->start();
  // As long as startDetached would: until the exec has happened or failed.
  if (opener->waitForStarted()) return true;
  delete opener;
  return false;
}

QString openedForm(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

}  // namespace sendora
