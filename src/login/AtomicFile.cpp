#include "login/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

#include "support/PosixFile.h"

namespace sendora {

void replaceFileAtomically(const QString& path, const QByteArray& content) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) posixfile::raise("cannot create the folder", posixfile::pathOf(folder), EIO);
  // QSaveFile writes a temporary file beside the target, syncs it and renames
  // it over the target; on any failure it removes the temporary file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
    const QByteArray what = "cannot write the file: " + file.errorString().toUtf8();
    posixfile::raise(what.constData(), posixfile::pathOf(path), EIO);
  }
}

}  // namespace sendora
