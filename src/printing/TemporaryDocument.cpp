#include "printing/TemporaryDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <cerrno>
#include <filesystem>

#include "printing/PrinterError.h"
#include "support/PosixFile.h"
#include "support/RuntimeRoot.h"

namespace sendora {
namespace {

namespace fs = std::filesystem;

constexpr auto kDocumentName = "document.pdf";
constexpr mode_t kPrivateDirectory = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr auto kCreateDirectoryFailed = "Could not create a private directory";
constexpr auto kRootNotPrivate = "The temporary root is not a directory of this user";
constexpr auto kWriteFailed = "Could not write the document";

using posixfile::raise;

bool isOwnDirectory(const fs::path& path) { return posixfile::isOwnDirectory(QByteArray(path.c_str())); }

void makeDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), kPrivateDirectory) != 0) raise(kCreateDirectoryFailed, path, errno);
  // mkdir's mode is cut by the umask; the directory must be exactly private.
  ::chmod(path.c_str(), kPrivateDirectory);
}

void ensureDirectory(const fs::path& path) {
  if (fs::is_directory(path)) return;
  if (path.has_parent_path() && path.parent_path() != path) ensureDirectory(path.parent_path());
  try {
    makeDirectory(path);
  } catch (const fs::filesystem_error&) {
    if (!fs::is_directory(path)) throw;  // somebody else made it meanwhile: fine
  }
}

// The root usually sits in a temporary directory every user can write to. A
// root planted there by another user (or a link to elsewhere) would let them
// swap our document directory, so only a real directory of our own will do.
void ensurePrivateRoot(const fs::path& root) {
  ensureDirectory(root);
  if (!isOwnDirectory(root)) raise(kRootNotPrivate, root, EPERM);
}

// The names the constructor gives: an upper-case UUID without braces.
bool isDocumentDirectoryName(const QString& name) {
  return name == name.toUpper() && !QUuid::fromString(name).isNull() && !name.startsWith(u'{');
}

void deleteTree(const QString& directory) {
  std::error_code ignored;
  fs::remove_all(fs::path(directory.toStdString()), ignored);
}

}  // namespace

TemporaryDocument::TemporaryDocument(const QByteArray& data, const QString& root) : TemporaryDocument(root, &data) {}

TemporaryDocument::TemporaryDocument(const QString& root) : TemporaryDocument(root, nullptr) {}

TemporaryDocument::TemporaryDocument(const QString& root, const QByteArray* data) {
  const fs::path rootPath(root.toStdString());
  ensurePrivateRoot(rootPath);
  const fs::path directory = rootPath / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  makeDirectory(directory);
  directory_ = QString::fromStdString(directory.string());
  file_ = QString::fromStdString((directory / kDocumentName).string());

  const int fd =
      ::open(file_.toStdString().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (fd < 0) {
    deleteTree(directory_);
    throw PrinterError::temporaryFileFailed();
  }
  ::fchmod(fd, kPrivateFile);
  const int error = data ? posixfile::writeAll(fd, *data) : 0;
  ::close(fd);
  if (error != 0) {
    deleteTree(directory_);
    raise(kWriteFailed, fs::path(file_.toStdString()), error);
  }
}

QString TemporaryDocument::defaultRoot() { return runtimeRoot(); }

void TemporaryDocument::remove() const { deleteTree(directory_); }

void TemporaryDocument::removeLeftovers(const QString& root) {
  const fs::path rootPath(root.toStdString());
  if (!isOwnDirectory(rootPath)) return;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(rootPath, error)) {
    const QString name = QString::fromStdString(entry.path().filename().string());
    if (isDocumentDirectoryName(name) && isOwnDirectory(entry.path())) deleteTree(QString::fromStdString(entry.path()));
  }
}

}  // namespace sendora
