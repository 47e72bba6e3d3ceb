/*
 * Holds a JSON object in memory and carries changes to it into one file. Changes join a queue, and
 * a single coroutine takes the file's lock and applies them in order. Applying one reads the file
 * again, lets the change decide on those fresh values, merges what it returns by key and replaces
 * the whole file. Values set without waiting are merged into memory ahead of their turn, and once
 * more when their write did not succeed.
 */
#include "settings/UserDefaults.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "support/AgentIdentity.h"
#include "support/AtomicFile.h"
#include "support/Cancelled.h"
#include "support/FileLock.h"
#include "support/PosixFile.h"

namespace sendora {
namespace {

const QString kDefaultRelativePath = QString(kAgentIdentifier) + QStringLiteral("/defaults.json");
constexpr auto kLockSuffix = ".lock";
constexpr auto kReadFailed = "cannot read the settings file";
constexpr auto kUnreadable = "The settings file %1 cannot be read: %2.";
constexpr auto kNotJson = "it is not JSON (%1 at byte %2)";
constexpr auto kNotAnObject = "it is not a JSON object";
constexpr auto kLargerThan = "it is larger than %1 MiB";
constexpr auto kLocked = "The settings file %1 is being changed by another program; nothing was changed. Try again.";
constexpr auto kWouldBeTooLarge = "The settings file %1 would grow beyond %2 MiB; nothing was changed.";
constexpr auto kNotWritten = "The settings file %1 could not be written";
constexpr auto kLockUnusable = "The settings lock file %1 cannot be used (%2)";
constexpr qsizetype kMebibyte = 1024 * 1024;

// Works on top-level keys only: {"a":1,"b":2} merged with {"b":3} becomes {"a":1,"b":3}. A nested
// object is replaced whole, and no key is ever removed.
void mergeInto(QJsonObject& values, const QJsonObject& changes) {
  for (auto value = changes.begin(); value != changes.end(); ++value) values.insert(value.key(), value.value());
}

QString reasonFor(const std::error_code& code) {
  if (code == std::errc::file_too_large) return QString(kLargerThan).arg(UserDefaults::kLargestFile / kMebibyte);
  return posixfile::whatIsWrong(code);
}

}  // namespace

UserDefaults::UserDefaults(QString file, Clock& clock) : file_(std::move(file)), clock_(clock) { read(); }

UserDefaults::~UserDefaults() {
  writer_.cancel();
  // An asker may still be waiting in update() for an entry the writer never reached; failing the
  // outcome ends that wait.
  for (const Queued& queued : queue_) queued.outcome.fail(std::make_exception_ptr(Cancelled()));
}

QString UserDefaults::defaultFile() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(kDefaultRelativePath);
}

UserDefaults::Content UserDefaults::decode(const QByteArray& content) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(content, &error);
  if (error.error != QJsonParseError::NoError) {
    return {{}, QString(kNotJson).arg(error.errorString()).arg(error.offset)};
  }
  if (!document.isObject()) return {{}, QString(kNotAnObject)};
  return {document.object(), std::nullopt};
}

QByteArray UserDefaults::encode(const QJsonObject& values) {
  return QJsonDocument(values).toJson(QJsonDocument::Compact);
}

std::optional<bool> UserDefaults::boolean(const QString& key) const {
  const QJsonValue value = values_.value(key);
  // A missing key gives an undefined value, which fails this test just as a text or a number does.
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

QCoro::Task<UserDefaults::Update> UserDefaults::update(Change change, std::stop_token token) {
  const Completion<Update> outcome;
  // The queued entry and this coroutine hold copies of one outcome, so the writer's succeed() ends
  // the wait below.
  enqueue({std::move(change), outcome, {}, token});
  co_return co_await outcome.wait(token);
}

void UserDefaults::setBoolean(const QString& key, bool value) { setValues(QJsonObject{{key, value}}); }

void UserDefaults::setValues(const QJsonObject& values) {
  // Merged before queueing so that readers see the values at once. The entry carries them as held
  // too, because apply() reloads values_ from the file.
  mergeInto(values_, values);
  // Nobody waits for the outcome, and nothing withdraws the change.
  enqueue({[values](const QJsonObject&) -> std::variant<QJsonObject, QString> { return values; },
           {},
           values,
           std::stop_token()});
}

void UserDefaults::enqueue(Queued queued) {
  queue_.push_back(std::move(queued));
  // A running writer picks up the new entry by itself; starting another only after it has finished
  // keeps the changes in order.
  if (writer_.isFinished()) writer_ = TaskHandle::spawn([this](std::stop_token token) { return writeQueued(token); });
}

// While the lock is free this runs to its end at once, inside the call that
// asked for the change.
QCoro::Task<void> UserDefaults::writeQueued(std::stop_token token) {
  while (!queue_.empty()) {
    // Beside the settings: the settings file itself is replaced by every write.
    const FileLock lock = co_await FileLock::wait(lockFile(), kLockPatience, clock_, token);
    // The store may be gone by now.
    if (token.stop_requested()) co_return;
    // What was asked for during the wait has waited as well: its turn comes
    // under the same lock, in order.
    while (!queue_.empty()) {
      Queued next = std::move(queue_.front());
      queue_.pop_front();
      // Its asker has already been told Cancelled.
      if (next.withdrawal.stop_requested()) continue;
      const Update update = apply(lock, next.change);
      // The read in apply() may have dropped the held values, so they are merged in again after a
      // refusal or a failed write. Entries from update() hold none.
      if (update.outcome != Outcome::written) mergeInto(values_, next.held);
      next.outcome.succeed(update);
    }
  }
}

UserDefaults::Update UserDefaults::apply(const FileLock& lock, const Change& change) {
  // Returns before the read, so values_ and fault_ stay as they were.
  if (lock.state() == FileLock::State::busy) return {Outcome::refused, QString(kLocked).arg(file_)};
  read();
  if (fault_) return {Outcome::refused, *fault_};
  const std::variant<QJsonObject, QString> decided = change(values_);
  if (const QString* refusal = std::get_if<QString>(&decided)) return {Outcome::refused, *refusal};
  QJsonObject merged = values_;
  mergeInto(merged, std::get<QJsonObject>(decided));
  const QByteArray content = encode(merged);
  // A file this program would refuse to read is not written either.
  if (content.size() > kLargestFile) {
    // The change has not reached values_ yet, so refusing here drops it entirely. Content of
    // exactly 1048576 bytes still passes.
    return {Outcome::refused, QString(kWouldBeTooLarge).arg(file_).arg(kLargestFile / kMebibyte)};
  }
  // Taken over before the write is tried, so that both notWritten results below leave the change
  // in force for this process.
  values_ = merged;
  if (lock.state() != FileLock::State::held) {
    return {Outcome::notWritten, QString(kLockUnusable).arg(lockFile(), lock.failure())};
  }
  try {
    AtomicFile(file_).write(content);
    return {};
  } catch (const std::exception&) {
    return {Outcome::notWritten, QString(kNotWritten).arg(file_)};
  }
}

void UserDefaults::read() {
  Content content;
  try {
    if (const std::optional<QByteArray> bytes = posixfile::readRegularFile(kReadFailed, file_, kLargestFile)) {
      content = decode(*bytes);
    }
  } catch (const std::filesystem::filesystem_error& error) {
    content.fault = reasonFor(error.code());
  }
  // Values and fault are replaced together: a mended file clears the old fault, and an unreadable
  // one empties the values.
  values_ = content.values;
  fault_ = content.fault ? std::optional<QString>(QString(kUnreadable).arg(file_, *content.fault)) : std::nullopt;
}

QString UserDefaults::lockFile() const { return file_ + kLockSuffix; }

}  // namespace sendora
