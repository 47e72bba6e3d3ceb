#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <filesystem>
#include <string>
#include <system_error>

namespace sendora {
namespace {

[[noreturn]] void fail(const QString& what, const QString& path) {
  throw std::filesystem::filesystem_error(what.toStdString(),
                                          std::filesystem::path(QFile::encodeName(path).toStdString()),
                                          std::make_error_code(std::errc::io_error));
}

}  // namespace

void replaceFileAtomically(const QString& path, const QByteArray& content) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) fail(QStringLiteral("cannot create the folder"), folder);
  // QSaveFile writes a temporary file beside the target, syncs it and renames
  // it over the target; on any failure it removes the temporary file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
    fail(QStringLiteral("cannot write the file: ") + file.errorString(), path);
  }
}

}  // namespace sendora
