#include "support/DesktopOpener.h"

#include <QProcess>
#include <QStringList>

namespace sendora {
namespace {

const QString kOpener = QStringLiteral("xdg-open");

}  // namespace

bool openWithDesktop(const QUrl& url) {
  if (!url.isValid() || url.isRelative()) return false;
  QProcess opener;
  opener.setProgram(kOpener);
  opener.setArguments(QStringList(openedForm(url)));
  // Its complaints (no browser on a headless computer) are not the agent's
  // output: headless mode prints only notices and status lines.
  opener.setStandardOutputFile(QProcess::nullDevice());
  opener.setStandardErrorFile(QProcess::nullDevice());
  // startDetached reaps its intermediate child itself; the opener outlives us.
  return opener.startDetached();
}

QString openedForm(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

}  // namespace sendora
