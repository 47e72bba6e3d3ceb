#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace sendora {

// The user's preferences: one JSON object of typed values in one file. The
// file is read once, when the store is made; a file that cannot be read or is
// not a JSON object reads as empty and is left alone until the next write.
// Main thread only.
class UserDefaults {
 public:
  explicit UserDefaults(QString file = defaultFile());

  // $XDG_CONFIG_HOME/com.orvane.sendora.agent/defaults.json.
  static QString defaultFile();

  // The values held in a defaults file's content: empty unless it is one
  // JSON object.
  static QJsonObject decode(const QByteArray& content);
  // The file content for `values`.
  static QByteArray encode(const QJsonObject& values);

  const QString& file() const { return file_; }
  QStringList keys() const { return values_.keys(); }
  // Undefined when the key is missing.
  QJsonValue value(const QString& key) const { return values_.value(key); }
  // Absent when the key is missing or holds another JSON type.
  std::optional<bool> boolean(const QString& key) const;
  // Rewrites the file atomically. False when it could not be written; the
  // value then holds for this process only, and the next write tries again.
  bool setBoolean(const QString& key, bool value);
  // The same for several values at once.
  bool setValues(const QJsonObject& values);

 private:
  QString file_;
  QJsonObject values_;
};

}  // namespace sendora
