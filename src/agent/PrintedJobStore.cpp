#include "agent/PrintedJobStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>

#include "support/AgentIdentity.h"
#include "support/JsonReader.h"
#include "support/PosixFile.h"

namespace sendora {
namespace {

const QString kDefaultRelativePath = QString(kAgentIdentifier) + "/printed-jobs.json";
const QString kServerKey = QStringLiteral("server");
const QString kJobIdKey = QStringLiteral("jobID");
const QString kTimestampKey = QStringLiteral("timestamp");
const QString kSubmittedKey = QStringLiteral("submitted");

constexpr double kKeptSeconds = 604800;
constexpr std::size_t kKeptEntries = 500;
// The ledger counts from 2001-01-01 00:00:00 UTC, not from the Unix epoch.
constexpr double kUnixSecondsAtLedgerEpoch = 978307200;
constexpr auto kOpenFailed = "cannot open the printed-job ledger";
constexpr auto kReadFailed = "cannot read the printed-job ledger";
constexpr auto kTemporaryFailed = "cannot create a temporary file for the printed-job ledger";
constexpr auto kWriteFailed = "cannot write the printed-job ledger";
constexpr auto kDirectoryFailed = "cannot create the directory of the printed-job ledger";
constexpr auto kTemporarySuffix = ".XXXXXX";
constexpr qsizetype kTemporaryLetters = 6;
constexpr qint64 kStaleTemporarySeconds = 60;

using posixfile::pathOf;

[[noreturn]] void fail(const char* what, const QString& path, int error) {
  posixfile::raise(what, pathOf(path), error);
}

// The whole file, or no value when it does not exist.
std::optional<QByteArray> readFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(kOpenFailed, path, errno);
  }
  QByteArray content;
  const int error = posixfile::readToEnd(fd, content);
  ::close(fd);
  if (error != 0) fail(kReadFailed, path, error);
  return content;
}

// 0 when all of `bytes` reached the disk, else the errno of the failure.
int writeAndSync(int fd, const QByteArray& bytes) {
  const int error = posixfile::writeAll(fd, bytes);
  if (error != 0) return error;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The temporary files that replaceFile makes beside the ledger: a dot, the
// ledger's name, a dot and the six characters mkostemp fills in.
QString temporaryPattern(const QFileInfo& ledger) { return "." + ledger.fileName() + kTemporarySuffix; }

bool isOwnTemporary(const QString& name, const QFileInfo& ledger) {
  const QString prefix = temporaryPattern(ledger).chopped(kTemporaryLetters);
  if (name.size() != prefix.size() + kTemporaryLetters || !name.startsWith(prefix)) return false;
  return std::all_of(name.end() - kTemporaryLetters, name.end(),
                     [](QChar c) { return c.isDigit() || (c.isLetter() && c.unicode() < 0x80); });
}

// A writer killed half-way leaves its temporary file behind. A minute is far
// longer than any write takes, so an older one belongs to no live writer.
void sweepStaleTemporaries(const QFileInfo& ledger) {
  const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-kStaleTemporarySeconds);
  const QDir directory = ledger.dir();
  const QFileInfoList candidates = directory.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo& candidate : candidates) {
    if (isOwnTemporary(candidate.fileName(), ledger) && candidate.lastModified() < staleBefore) {
      ::unlink(QFile::encodeName(candidate.filePath()).constData());
    }
  }
}

// A rename reaches the disk only with its directory; without this, a power
// cut could bring back the older ledger, and with it a second print.
int syncDirectory(const QString& directory) {
  const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// Readers see the old or the new content, never a mixture: the content goes
// to a temporary file beside the ledger (same file system, so the rename is
// atomic), reaches the disk, and only then replaces the ledger.
void replaceFile(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  sweepStaleTemporaries(info);
  QByteArray temporary = QFile::encodeName(info.dir().filePath(temporaryPattern(info)));
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail(kTemporaryFailed, path, errno);
  int error = writeAndSync(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.constData());
    fail(kWriteFailed, path, error);
  }
  error = syncDirectory(info.absolutePath());
  if (error != 0) fail(kWriteFailed, path, error);
}

// Two texts of one origin (with and without a trailing slash) are two
// servers: the ledger compares the URL exactly as it prints itself.
QString serverText(const QUrl& server) { return server.toString(QUrl::FullyEncoded); }

// Removes the entries of `jobId` of `server`; whether there were any.
bool removeJob(std::vector<PrintedJobStore::Entry>& entries, qint64 jobId, const QUrl& server) {
  const QString text = serverText(server);
  return std::erase_if(entries, [&](const PrintedJobStore::Entry& entry) {
           return entry.jobID == jobId && entry.server == text;
         }) > 0;
}

void keepNewest(std::vector<PrintedJobStore::Entry>& entries) {
  if (entries.size() > kKeptEntries) entries.resize(kKeptEntries);
}

}  // namespace

PrintedJobStore::PrintedJobStore(QString file, NowFunction now) : file_(std::move(file)), now_(std::move(now)) {}

QString PrintedJobStore::defaultFile() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(kDefaultRelativePath);
}

double PrintedJobStore::systemNow() {
  const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceUnixEpoch).count() - kUnixSecondsAtLedgerEpoch;
}

std::vector<PrintedJobStore::Entry> PrintedJobStore::decode(const QByteArray& content) {
  const QJsonArray array = JsonReader::arrayFromBytes(content);
  std::vector<Entry> entries;
  entries.reserve(array.size());
  for (const QJsonValue& value : array) {
    const JsonReader element = JsonReader::element(value);
    entries.push_back({element.string(kServerKey), element.integer(kJobIdKey), element.number(kTimestampKey),
                       element.boolean(kSubmittedKey)});
  }
  return entries;
}

QByteArray PrintedJobStore::encode(const std::vector<Entry>& entries) {
  QJsonArray array;
  for (const Entry& entry : entries) {
    array.append(QJsonObject{{kServerKey, entry.server},
                             {kJobIdKey, entry.jobID},
                             {kTimestampKey, entry.timestamp},
                             {kSubmittedKey, entry.submitted}});
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

bool PrintedJobStore::contains(qint64 jobId, const QUrl& server) {
  const QString text = serverText(server);
  const std::vector<Entry> list = entries();
  return std::any_of(list.begin(), list.end(),
                     [&](const Entry& entry) { return entry.jobID == jobId && entry.server == text; });
}

void PrintedJobStore::record(qint64 jobId, const QUrl& server, bool submitted) {
  std::vector<Entry> list = entries();
  removeJob(list, jobId, server);
  list.insert(list.begin(), Entry{serverText(server), jobId, now_(), submitted});
  keepNewest(list);
  save(list);
}

void PrintedJobStore::forget(qint64 jobId, const QUrl& server) {
  std::vector<Entry> list = entries();
  if (removeJob(list, jobId, server)) save(list);
}

std::vector<PrintedJobStore::Entry> PrintedJobStore::entries() {
  const std::optional<QByteArray> content = readFile(file_);
  if (!content) return {};
  const std::vector<Entry> decoded = decode(*content);
  const double oldestKept = now_() - kKeptSeconds;
  std::vector<Entry> kept;
  std::copy_if(decoded.begin(), decoded.end(), std::back_inserter(kept),
               [&](const Entry& entry) { return entry.timestamp >= oldestKept; });
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.timestamp > b.timestamp; });
  keepNewest(kept);
  // Only a change in content is worth a write; the order is restored on
  // every read anyway.
  if (kept.size() != decoded.size()) save(kept);
  return kept;
}

void PrintedJobStore::save(const std::vector<Entry>& entries) {
  const QString directory = QFileInfo(file_).absolutePath();
  std::error_code error;
  std::filesystem::create_directories(QFile::encodeName(directory).toStdString(), error);
  if (error) fail(kDirectoryFailed, directory, error.value());
  replaceFile(file_, encode(entries));
}

}  // namespace sendora
