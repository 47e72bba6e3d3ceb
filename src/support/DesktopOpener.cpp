#include "support/DesktopOpener.h"

#include <QProcess>
#include <QStringList>

namespace sendora {
namespace {

const QString kOpener = QStringLiteral("xdg-open");

}  // namespace

void openWithDesktop(const QUrl& url) {
  if (!url.isValid() || url.isRelative()) return;
  // startDetached reaps its intermediate child itself; the opener outlives us.
  QProcess::startDetached(kOpener, QStringList(url.toString(QUrl::FullyEncoded)));
}

}  // namespace sendora
