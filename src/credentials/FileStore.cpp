/*
 * Keeps one JSON object on disk, keyed by server origin, and changes it by reading it, editing one
 * entry and writing it back whole. Reads go through readFile(), which has the folder checked first
 * and hands check() to the file read. decode() and withEntry() work on bytes alone, and write()
 * stores the result or removes the file. System failures leave here as CredentialFileError, and
 * content that does not parse is DecodingError, which load() lets through and withEntry()
 * swallows.
 */
#include "credentials/FileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLatin1String>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "credentials/CredentialFileError.h"
#include "support/AgentIdentity.h"
#include "support/AtomicFile.h"
#include "support/DecodingError.h"
#include "support/PosixFile.h"

namespace sendora {
namespace {

constexpr auto kFileName = "credentials.json";
constexpr auto kStateHomeVariable = "XDG_STATE_HOME";
constexpr auto kDefaultStateHome = ".local/state";
constexpr mode_t kPrivateFolder = 0700;
// Read, write and execute for group and others: 0640 & 077 leaves 040 and is refused, 0600 & 077
// leaves 0 and passes.
constexpr mode_t kOtherUsersBits = 077;
constexpr qsizetype kMebibyte = 1024 * 1024;
constexpr auto kReadFailed = "cannot read the credentials file";

constexpr auto kDescription = "file %1";
constexpr auto kOpenToOthers =
    "Sendora does not use %1: other users can reach it. Make it yours alone with: chmod %2 %3";
constexpr auto kOwnedByOther =
    "Sendora does not use %1: it belongs to another user. Make it yours with: sudo chown %2 %3";
constexpr auto kNotPlain = "Sendora does not use %1: it is a symbolic link or not a %2. Move it away, then link again.";
constexpr auto kHardLinked =
    "Sendora does not use %1: other names (hard links) lead to it, which would keep its credentials after an unlink. "
    "Remove them (find / -xdev -samefile %2), then link again.";
constexpr auto kTooLarge =
    "Sendora does not use %1: it is larger than %2 MiB, far more than credentials take. Move it away, then link again.";
constexpr auto kUnusable = "Sendora cannot keep credentials in %1: %2.";
constexpr auto kFileWord = "file";
constexpr auto kFolderWord = "folder";
constexpr auto kFileMode = "600";
constexpr auto kFolderMode = "700";
constexpr auto kNotAnObject = "the credentials file is not a JSON object";
constexpr auto kEntryNotAnObject = "the credentials of this origin are not a JSON object";

// Takes the error by value, so a caller's errno is read before the string work here can change it.
CredentialFileError unusable(const QString& path, int error) {
  return CredentialFileError(QString(kUnusable).arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

CredentialFileError tooLarge(const QString& path) {
  // With both constants at 1024 * 1024 the division gives 1, and the notice says 1 MiB.
  return CredentialFileError(QString(kTooLarge).arg(path).arg(FileStore::kLargestFile / kMebibyte));
}

// The notices show commands to paste into a shell.
QString shellQuoted(const QString& path) { return "'" + QString(path).replace("'", R"('\'')") + "'"; }

}  // namespace

// folder_ is computed from the member file_, as the parameter has been moved from by then; file_
// must therefore stay declared before folder_.
FileStore::FileStore(QUrl server, QString file, uid_t owner)
    : account_(server.toString(QUrl::FullyEncoded)),
      file_(std::move(file)),
      folder_(QFileInfo(file_).absolutePath()),
      owner_(owner) {}

QString FileStore::defaultFile() {
  // An unset variable reads as an empty string, which is not an absolute path either and so takes
  // the same fallback.
  const QString stateHome = qEnvironmentVariable(kStateHomeVariable);
  // XDG ignores a relative XDG_STATE_HOME.
  const QString base = QDir::isAbsolutePath(stateHome) ? stateHome : QDir::home().filePath(kDefaultStateHome);
  return QDir::cleanPath(QDir(base).filePath(QString(kAgentIdentifier) + "/" + kFileName));
}

std::optional<DeviceCredentials> FileStore::load() {
  const std::optional<QByteArray> content = readFile();
  return content ? decode(*content, account_) : std::nullopt;
}

void FileStore::save(const DeviceCredentials& credentials) {
  // Runs first so that the folder exists for the write, and so that a refused file or folder
  // throws before anything is replaced.
  checkWritable();
  // A missing file counts as empty bytes, which do not parse, so withEntry() starts from an object
  // without entries.
  write(withEntry(readFile().value_or(QByteArray()), account_, credentials));
}

void FileStore::clear() {
  const std::optional<QByteArray> content = readFile();
  if (content) write(withEntry(*content, account_, std::nullopt));
}

void FileStore::checkWritable() {
  // A folder that exists but is refused throws here and is not remade.
  if (!folderExists()) makeFolder();
  // Called for its checks alone. The content is not decoded, so a damaged file passes and save()
  // can replace it.
  readFile();
  const QByteArray folder = QFile::encodeName(folder_);
  // Replacing or unlinking a file takes write permission on its folder, not on the file.
  if (::access(folder.constData(), W_OK) != 0) throw unusable(folder_, errno);
}

QString FileStore::description() const { return QString(kDescription).arg(file_); }

std::optional<DeviceCredentials> FileStore::decode(const QByteArray& content, const QString& account) {
  const QJsonValue entry = entriesOf(content).value(account);
  // Only a missing key is undefined. An entry that is present but null goes on to the
  // DecodingError below.
  if (entry.isUndefined()) return std::nullopt;
  if (!entry.isObject()) throw DecodingError(kEntryNotAnObject);
  // Turned back into bytes so that fromStoredForm() does the checking of members, as it does for
  // the keychain item.
  return DeviceCredentials::fromStoredForm(QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact));
}

QByteArray FileStore::withEntry(const QByteArray& content, const QString& account,
                                const std::optional<DeviceCredentials>& credentials) {
  QJsonObject entries;
  try {
    entries = entriesOf(content);
  } catch (const DecodingError&) {
    // Nothing in it can be used: it is not kept.
  }
  if (credentials) {
    // Parsed back into an object so that the entry nests as JSON and not as a quoted string;
    // insert() replaces an entry already there.
    entries.insert(account, QJsonDocument::fromJson(credentials->toStoredForm()).object());
  } else {
    entries.remove(account);
  }
  // Empty bytes, not "{}", because write() takes them as the order to remove the file.
  return entries.isEmpty() ? QByteArray() : QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

QJsonObject FileStore::entriesOf(const QByteArray& content) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(content, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) throw DecodingError(kNotAnObject);
  return document.object();
}

void FileStore::write(const QByteArray& content) const {
  if (content.isEmpty()) {
    const QByteArray file = QFile::encodeName(file_);
    // A file that is already gone is the result wanted, so ENOENT is no failure.
    if (::unlink(file.constData()) != 0 && errno != ENOENT) throw unusable(file_, errno);
    return;
  }
  try {
    AtomicFile(file_).write(content);
  } catch (const std::filesystem::filesystem_error& error) {
    throw unusable(file_, error.code().value());
  }
}

std::optional<QByteArray> FileStore::readFile() const {
  if (!folderExists()) return std::nullopt;
  try {
    return posixfile::readRegularFile(kReadFailed, file_, kLargestFile,
                                      [this](const struct stat& status) { check(status, Kind::file, file_); });
  } catch (const std::filesystem::filesystem_error& error) {
    // A link, a folder and other things that are not regular files come as different codes but get
    // the same notice.
    const std::error_code code = error.code();
    if (code == std::errc::too_many_symbolic_link_levels || code == std::errc::is_a_directory ||
        code == posixfile::notRegularFile()) {
      throw CredentialFileError(QString(kNotPlain).arg(file_, QLatin1String(kFileWord)));
    }
    // Grown since it was looked at.
    if (code == std::errc::file_too_large) throw tooLarge(file_);
    throw unusable(file_, code.value());
  }
}

bool FileStore::folderExists() const {
  // lstat() does not follow a link in the last part of the path, so a linked folder shows up as a
  // link and check() refuses it. Links further up the path are followed.
  struct stat status {};
  if (::lstat(QFile::encodeName(folder_).constData(), &status) != 0) {
    if (errno == ENOENT) return false;
    throw unusable(folder_, errno);
  }
  check(status, Kind::folder, folder_);
  return true;
}

void FileStore::makeFolder() const {
  std::error_code error;
  // Makes the parents only, with ordinary permissions: for /srv/state/agent it stops at
  // /srv/state, and the mkdir() below makes the last folder private from the start.
  std::filesystem::create_directories(posixfile::pathOf(QFileInfo(folder_).path()), error);
  if (error) throw unusable(folder_, error.value());
  // The umask can only take permissions away from these.
  if (::mkdir(QFile::encodeName(folder_).constData(), kPrivateFolder) != 0 && errno != EEXIST) {
    throw unusable(folder_, errno);
  }
  // Made meanwhile by somebody else, it is checked like any other.
  if (!folderExists()) throw unusable(folder_, ENOENT);
}

void FileStore::check(const struct stat& status, Kind kind, const QString& path) const {
  const bool isFolder = kind == Kind::folder;
  // The type is tested before the mode: on Linux a symbolic link reports 0777 and would otherwise
  // get the chmod notice, whose command acts on the link's target.
  if (isFolder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
    throw CredentialFileError(QString(kNotPlain).arg(path, QLatin1String(isFolder ? kFolderWord : kFileWord)));
  }
  if (status.st_uid != owner_) {
    throw CredentialFileError(QString(kOwnedByOther).arg(path, posixfile::userName(owner_), shellQuoted(path)));
  }
  if ((status.st_mode & kOtherUsersBits) != 0) {
    throw CredentialFileError(
        QString(kOpenToOthers).arg(path, QLatin1String(isFolder ? kFolderMode : kFileMode), shellQuoted(path)));
  }
  // A folder's link count is commonly above one, through its own "." entry and its subfolders, so
  // the tests below are for files only.
  if (isFolder) return;
  // A second name survives the unlink that should take the token away.
  if (status.st_nlink > 1) throw CredentialFileError(QString(kHardLinked).arg(path, shellQuoted(path)));
  // A file of exactly kLargestFile bytes is still accepted.
  if (status.st_size > kLargestFile) {
    throw tooLarge(path);
  }
}

}  // namespace sendora
