/*
 * Opens, reads and writes files through raw descriptors and turns failures into errno values,
 * exceptions or readable clauses. Reading a whole file goes through the checked open, then the
 * caller's own check, then the bounded read loop. The two transfer loops return an errno, 0 for
 * success, while the functions that take a path to open throw filesystem_error.
 */
#include "support/PosixFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace sendora::posixfile {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kPasswordBuffer = 16384;
constexpr auto kSymbolicLink = "it is a symbolic link";
constexpr auto kFolder = "it is a folder";

// The file system's own failures are errno values; this is the one failure
// the agent adds: a file in a place that only a regular file may take.
class FileKindCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sendora-file"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

// The source is left at -1, which the destructor skips, so a descriptor is closed once however
// often it is moved.
Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path pathOf(const QString& name) { return QFile::encodeName(name).toStdString(); }

void raise(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::error_code notRegularFile() {
  // An error_code keeps a pointer to its category and compares categories by address, so there
  // must be one instance that outlives every code.
  static const FileKindCategory kCategory;
  return std::error_code(1, kCategory);
}

Descriptor openRegularFile(const char* what, const QString& path, struct stat& status) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_NOFOLLOW makes a link
  // in the last path component fail with ELOOP.
  Descriptor opened(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) raise(what, pathOf(path), errno);
  // Asking the descriptor, not the path, ties these checks to the very file that is read later.
  if (::fstat(opened.get(), &status) != 0) raise(what, pathOf(path), errno);
  if (S_ISDIR(status.st_mode)) raise(what, pathOf(path), EISDIR);
  if (!S_ISREG(status.st_mode)) throw std::filesystem::filesystem_error(what, pathOf(path), notRegularFile());
  return opened;
}

std::optional<QByteArray> readRegularFile(const char* what, const QString& path, qsizetype limit,
                                          const FileCheck& check) {
  struct stat status {};
  std::optional<Descriptor> opened;
  try {
    opened.emplace(openRegularFile(what, path, status));
  } catch (const std::filesystem::filesystem_error& error) {
    // Only absence gives no value; a dangling link fails with ELOOP instead and is thrown on.
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
  if (check) check(status);
  QByteArray content;
  if (const int error = readToEnd(opened->get(), content, limit); error != 0) raise(what, pathOf(path), error);
  return content;
}

int readToEnd(int fd, QByteArray& content, qsizetype limit) {
  char buffer[kChunk];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      // Bytes already in `content` count too: with a limit of 100 and 60 held, 40 more fit and 41
      // give EFBIG, leaving the 60 in place.
      if (count > limit - content.size()) return EFBIG;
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
      // Without this, a write that makes no progress would loop for ever.
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

bool isOwnDirectory(const QByteArray& path, mode_t forbidden) {
  struct stat status {};
  // lstat does not follow a final link, so a link to a folder is refused. With `forbidden` 0077,
  // mode 0750 leaves 0050 and fails; 0700 passes.
  return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & forbidden) == 0;
}

QString whatIsWrong(const std::error_code& code) {
  if (code == std::errc::too_many_symbolic_link_levels) return kSymbolicLink;
  if (code == std::errc::is_a_directory) return kFolder;
  return QString::fromStdString(code.message());
}

QString userName(uid_t user) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(kPasswordBuffer);
  // An unknown user is also a return of 0, but with `found` null. The name points into `buffer`,
  // so it is copied out before returning.
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return QString::fromLocal8Bit(found->pw_name);
  }
  return QString::number(user);
}

}  // namespace sendora::posixfile
