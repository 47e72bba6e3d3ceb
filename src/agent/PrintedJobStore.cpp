#include "agent/PrintedJobStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <chrono>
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
// Both absent from the entries of earlier versions, which read as open and
// without a CUPS id; earlier versions ignore them in turn.
const QString kEndingKey = QStringLiteral("ending");
const QString kCupsJobIdKey = QStringLiteral("cupsJobID");
const QString kPrintedText = QStringLiteral("printed");
const QString kNotKnownText = QStringLiteral("not known");

constexpr double kKeptSeconds = 604800;
constexpr std::size_t kKeptEntries = 500;
// The ledger counts from 2001-01-01 00:00:00 UTC, not from the Unix epoch.
constexpr double kUnixSecondsAtLedgerEpoch = 978307200;
constexpr auto kReadFailed = "cannot read the printed-job ledger";
constexpr auto kWriteFailed = "cannot write the printed-job ledger";

// Two texts of one origin (with and without a trailing slash) are two
// servers: the ledger compares the URL exactly as it prints itself.
QString serverText(const QUrl& server) { return server.toString(QUrl::FullyEncoded); }

// Removes the entries of `jobId` of the server that prints itself as `server`; whether there were any.
bool removeJob(std::vector<PrintedJobStore::Entry>& entries, qint64 jobId, const QString& server) {
  return std::erase_if(entries, [&](const PrintedJobStore::Entry& entry) {
           return entry.jobID == jobId && entry.server == server;
         }) > 0;
}

// A word of a later version is taken as the cautious one: the job is not printed again.
PrintedJobStore::Ending endingOf(const std::optional<QString>& text) {
  if (!text) return PrintedJobStore::Ending::open;
  return *text == kPrintedText ? PrintedJobStore::Ending::printed : PrintedJobStore::Ending::notKnown;
}

void addEnding(QJsonObject& object, PrintedJobStore::Ending ending) {
  switch (ending) {
    case PrintedJobStore::Ending::open:
      return;
    case PrintedJobStore::Ending::printed:
      object.insert(kEndingKey, kPrintedText);
      return;
    case PrintedJobStore::Ending::notKnown:
      object.insert(kEndingKey, kNotKnownText);
      return;
  }
}

// Cuts from the back, so the list must already be sorted newest first; on an unsorted one it could
// drop recent jobs and keep old ones.
void keepNewest(std::vector<PrintedJobStore::Entry>& entries) {
  if (entries.size() > kKeptEntries) entries.resize(kKeptEntries);
}

}  // namespace

PrintedJobStore::PrintedJobStore(QString file, NowFunction now, AtomicFile::FolderSync syncFolder)
    : file_(std::move(file), std::move(syncFolder)), now_(std::move(now)) {}

QString PrintedJobStore::defaultFile() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(kDefaultRelativePath);
}

// A Unix time of 978307260 becomes 60, one minute into the ledger's epoch.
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
                       element.boolean(kSubmittedKey), endingOf(element.optionalString(kEndingKey)),
                       element.optionalString(kCupsJobIdKey).value_or(QString())});
  }
  return entries;
}

QByteArray PrintedJobStore::encode(const std::vector<Entry>& entries) {
  QJsonArray array;
  for (const Entry& entry : entries) {
    QJsonObject object{{kServerKey, entry.server},
                       {kJobIdKey, entry.jobID},
                       {kTimestampKey, entry.timestamp},
                       {kSubmittedKey, entry.submitted}};
    addEnding(object, entry.ending);
    if (!entry.cupsJobID.isEmpty()) object.insert(kCupsJobIdKey, entry.cupsJobID);
    array.append(object);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

double PrintedJobStore::unixTime(double ledgerTime) { return ledgerTime + kUnixSecondsAtLedgerEpoch; }

bool PrintedJobStore::contains(qint64 jobId, const QUrl& server) { return find(jobId, server).has_value(); }

std::optional<PrintedJobStore::Entry> PrintedJobStore::find(qint64 jobId, const QUrl& server) {
  const QString text = serverText(server);
  const std::vector<Entry> list = entries();
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const Entry& entry) { return entry.jobID == jobId && entry.server == text; });
  if (found == list.end()) return std::nullopt;
  return *found;
}

PrintedJobStore::Entry PrintedJobStore::record(qint64 jobId, const QUrl& server, bool submitted,
                                               const QString& cupsJobID) {
  return put(Entry{serverText(server), jobId, now_(), submitted, Ending::open, cupsJobID});
}

void PrintedJobStore::settle(qint64 jobId, const QUrl& server, Ending ending, const QString& cupsJobID) {
  put(Entry{serverText(server), jobId, now_(), true, ending, cupsJobID});
}

PrintedJobStore::Entry PrintedJobStore::put(Entry entry) {
  std::vector<Entry> list = entries();
  removeJob(list, entry.jobID, entry.server);
  list.insert(list.begin(), entry);
  keepNewest(list);
  save(list);
  return entry;
}

void PrintedJobStore::forget(qint64 jobId, const QUrl& server) {
  std::vector<Entry> list = entries();
  if (removeJob(list, jobId, serverText(server))) save(list);
}

std::vector<PrintedJobStore::Entry> PrintedJobStore::entries() {
  const std::optional<QByteArray> content = posixfile::readRegularFile(kReadFailed, file_.path(), kLargestFile);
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

// A ledger this store would refuse to read is not written either: every job
// after it would wait.
void PrintedJobStore::save(const std::vector<Entry>& entries) {
  const QByteArray content = encode(entries);
  if (content.size() > kLargestFile) posixfile::raise(kWriteFailed, posixfile::pathOf(file_.path()), EFBIG);
  file_.write(content);
}

}  // namespace sendora
