#include "settings/UserDefaults.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "support/AgentIdentity.h"
#include "support/AtomicFile.h"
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
constexpr auto kSymbolicLink = "it is a symbolic link";
constexpr auto kLargerThan = "it is larger than %1 MiB";
constexpr auto kLocked = "The settings file %1 is being changed by another program; nothing was changed. Try again.";
constexpr auto kWouldBeTooLarge = "The settings file %1 would grow beyond %2 MiB; nothing was changed.";
constexpr qsizetype kMebibyte = 1024 * 1024;
// Another writer holds the lock only for one read and one write; a holder
// that keeps it longer must not hold up the agent.
constexpr std::chrono::milliseconds kLockWait{5000};

void mergeInto(QJsonObject& values, const QJsonObject& changes) {
  for (auto value = changes.begin(); value != changes.end(); ++value) values.insert(value.key(), value.value());
}

QString reasonFor(const std::error_code& code) {
  if (code == std::errc::too_many_symbolic_link_levels) return kSymbolicLink;
  if (code == std::errc::file_too_large) return QString(kLargerThan).arg(UserDefaults::kLargestFile / kMebibyte);
  return QString::fromStdString(code.message());
}

}  // namespace

UserDefaults::UserDefaults(QString file) : file_(std::move(file)) { read(); }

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
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

UserDefaults::Update UserDefaults::update(const Change& change) {
  // Beside the settings: the settings file itself is replaced by every write.
  const FileLock lock(lockFile(), kLockWait);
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
    return {Outcome::refused, QString(kWouldBeTooLarge).arg(file_).arg(kLargestFile / kMebibyte)};
  }
  values_ = merged;
  if (lock.state() != FileLock::State::held) return {Outcome::notWritten, {}};
  try {
    AtomicFile(file_).write(content);
    return {};
  } catch (const std::exception&) {
    return {Outcome::notWritten, {}};
  }
}

bool UserDefaults::setBoolean(const QString& key, bool value) { return setValues(QJsonObject{{key, value}}); }

bool UserDefaults::setValues(const QJsonObject& values) {
  const Update update =
      this->update([&values](const QJsonObject&) -> std::variant<QJsonObject, QString> { return values; });
  if (update.outcome == Outcome::refused) mergeInto(values_, values);
  return update.outcome == Outcome::written;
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
  values_ = content.values;
  fault_ = content.fault ? std::optional<QString>(QString(kUnreadable).arg(file_, *content.fault)) : std::nullopt;
}

QString UserDefaults::lockFile() const { return file_ + kLockSuffix; }

}  // namespace sendora
