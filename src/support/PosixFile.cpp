#include "support/PosixFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <system_error>

namespace sendora::posixfile {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

std::filesystem::path pathOf(const QString& name) { return QFile::encodeName(name).toStdString(); }

void raise(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

int readToEnd(int fd, QByteArray& content) {
  char buffer[kChunk];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      content.append(buffer, count);
    } else if (count == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

int writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (count > 0) {
      done += count;
    } else if (count == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

bool isOwnDirectory(const QByteArray& path, mode_t forbidden) {
  struct stat status {};
  return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & forbidden) == 0;
}

}  // namespace sendora::posixfile
