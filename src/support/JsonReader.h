#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace sendora {

// Strict reading of one JSON object: members are matched exactly, a required
// member that is missing, null or of another type fails, an optional member
// that is missing or null is absent, unknown members are ignored. Failures
// are DecodingError.
class JsonReader {
 public:
  explicit JsonReader(QJsonObject object);

  // The body must be one JSON object.
  static JsonReader fromBytes(const QByteArray& bytes);
  // The bytes must be one JSON array.
  static QJsonArray arrayFromBytes(const QByteArray& bytes);
  // An element of an array that must be an object.
  static JsonReader element(const QJsonValue& value);

  QString string(const QString& key) const;
  std::optional<QString> optionalString(const QString& key) const;
  bool boolean(const QString& key) const;
  std::optional<bool> optionalBoolean(const QString& key) const;
  // A JSON number that is a whole number within the signed 64-bit range.
  qint64 integer(const QString& key) const;
  // A JSON number read as a double.
  double number(const QString& key) const;
  // A string that parses strictly as a URL.
  QUrl url(const QString& key) const;

 private:
  QJsonValue present(const QString& key) const;
  [[noreturn]] static void fail(const QString& key, const char* expected);

  QJsonObject object_;
};

}  // namespace sendora
