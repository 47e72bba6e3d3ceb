#include "support/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "support/PosixFile.h"

namespace sendora {
namespace {

constexpr auto kFolderFailed = "cannot create the folder";
constexpr auto kTemporaryFailed = "cannot create a temporary file";
constexpr auto kWriteFailed = "cannot write the file";
constexpr auto kFolderNotSynced = "sendora-agent: %1 was written, but its folder did not reach the disk: %2\n";
constexpr auto kTemporarySuffix = ".XXXXXX";
constexpr qsizetype kTemporaryLetters = 6;
constexpr qint64 kStaleTemporarySeconds = 60;

using posixfile::pathOf;

// 0 when all of `bytes` reached the disk, else the errno of the failure.
int writeAndSync(int fd, const QByteArray& bytes) {
  const int error = posixfile::writeAll(fd, bytes);
  if (error != 0) return error;
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

AtomicFile::AtomicFile(QString path, FolderSync syncFolder)
    : path_(std::move(path)), syncFolder_(std::move(syncFolder)) {}

void AtomicFile::write(const QByteArray& content) const {
  makeFolder();
  sweepStaleTemporaries();
  QByteArray temporary = QFile::encodeName(QFileInfo(path_).dir().filePath(temporaryPattern()));
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) posixfile::raise(kTemporaryFailed, pathOf(path_), errno);
  int error = writeAndSync(fd, content);
  if (::close(fd) != 0 && error == 0) error = errno;
  // rename() replaces a symbolic link at the path, never the file it points to.
  if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path_).constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.constData());
    posixfile::raise(kWriteFailed, pathOf(path_), error);
  }
  syncFolder();
}

int AtomicFile::syncFolderToDisk(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

void AtomicFile::makeFolder() const {
  const QString folder = QFileInfo(path_).absolutePath();
  std::error_code error;
  std::filesystem::create_directories(pathOf(folder), error);
  if (error) posixfile::raise(kFolderFailed, pathOf(folder), error.value());
}

// The temporary files write() makes: a dot, the file's name, a dot and the
// six characters mkostemp fills in.
QString AtomicFile::temporaryPattern() const { return "." + QFileInfo(path_).fileName() + kTemporarySuffix; }

bool AtomicFile::isOwnTemporary(const QString& name) const {
  const QString prefix = temporaryPattern().chopped(kTemporaryLetters);
  if (name.size() != prefix.size() + kTemporaryLetters || !name.startsWith(prefix)) return false;
  return std::all_of(name.end() - kTemporaryLetters, name.end(),
                     [](QChar c) { return c.isDigit() || (c.isLetter() && c.unicode() < 0x80); });
}

// A minute is far longer than any write takes, so an older temporary file
// belongs to no live writer.
void AtomicFile::sweepStaleTemporaries() const {
  const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-kStaleTemporarySeconds);
  const QFileInfoList candidates = QFileInfo(path_).dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo& candidate : candidates) {
    if (isOwnTemporary(candidate.fileName()) && candidate.lastModified() < staleBefore) {
      ::unlink(QFile::encodeName(candidate.filePath()).constData());
    }
  }
}

// A rename reaches the disk only with its folder; without this a power cut
// could bring back the older content. The new content is in place either
// way, so a folder that will not sync does not undo the write: it is tried
// once more and then only said.
void AtomicFile::syncFolder() const {
  const QString folder = QFileInfo(path_).absolutePath();
  if (syncFolder_(folder) == 0) return;
  const int error = syncFolder_(folder);
  if (error == 0) return;
  const QByteArray line =
      QString(kFolderNotSynced).arg(path_, QString::fromLocal8Bit(std::strerror(error))).toLocal8Bit();
  std::fputs(line.constData(), stderr);
}

}  // namespace sendora
