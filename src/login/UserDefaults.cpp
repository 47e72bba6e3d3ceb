/*
 * Holds a JSON object in memory, loaded from its file at construction, and answers reads from that
 * copy alone. Writes merge into the copy first and then put the whole object back into the file.
 */
#include "login/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStandardPaths>
#include <exception>
#include <utility>

#include "support/AgentIdentity.h"
#include "support/AtomicFile.h"

namespace sendora {
namespace {

const QString kDefaultRelativePath = QString(kAgentIdentifier) + QStringLiteral("/defaults.json");

QJsonObject readObject(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return UserDefaults::decode(file.readAll());
}

}  // namespace

// file_ is declared before values_, so the path is in place when the file is read.
UserDefaults::UserDefaults(QString file) : file_(std::move(file)), values_(readObject(file_)) {}

QString UserDefaults::defaultFile() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(kDefaultRelativePath);
}

QJsonObject UserDefaults::decode(const QByteArray& content) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(content, &error);
  // An array such as [1] parses without error, but object() then gives an empty object.
  return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

QByteArray UserDefaults::encode(const QJsonObject& values) {
  return QJsonDocument(values).toJson(QJsonDocument::Compact);
}

std::optional<bool> UserDefaults::boolean(const QString& key) const {
  const QJsonValue value = values_.value(key);
  // Checked first because toBool() would turn a text such as "true" into false instead of
  // reporting it as absent.
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

bool UserDefaults::setBoolean(const QString& key, bool value) { return setValues(QJsonObject{{key, value}}); }

bool UserDefaults::setValues(const QJsonObject& values) {
  // Keys not named in the call survive, unknown ones included: {"x":1,"y":2} with {"y":3} becomes
  // {"x":1,"y":3}.
  for (auto value = values.begin(); value != values.end(); ++value) values_.insert(value.key(), value.value());
  try {
    AtomicFile(file_).write(encode(values_));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace sendora
